/* JSON-heavy work shared by a test guest and its native twin in the benchmark. */
#ifndef ORVANE_TEST_JSON_WORK_H
#define ORVANE_TEST_JSON_WORK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites a JSON text in compact form with every string escaped afresh; answers the length
 * written to a fresh block in *out (free it), or 0 for a text that is not JSON. */
size_t json_rewrite(const char* text, size_t length, char** out);

#ifdef __cplusplus
}
#endif

#endif
