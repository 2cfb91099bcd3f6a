/* The canonical ABI of the two worlds, shared by the kit's glue (orvane_agent.c, orvane_source.c). An
 * extension does not include it. */
#ifndef ORVANE_ABI_H
#define ORVANE_ABI_H

#include <stdint.h>

#include "orvane_guest.h"

/* Natively (the kit's own tests) nothing is exported. */
#if defined(__wasm__)
#define ORVANE_EXPORT(name) __attribute__((export_name(name)))
#else
#define ORVANE_EXPORT(name)
#endif

/* A string answer: its pointer and length, as two 32-bit words. */
typedef struct {
  const char* pointer;
  size_t length;
} orvane_abi_string;

/* result<string, string>, result<list<…>, string> and option<string>: a one-byte case (result: 0 ok,
 * 1 error; option: 0 none, 1 some), then the pointer and length of its payload at offset 4. */
typedef struct {
  uint8_t case_index;
  const char* pointer;
  size_t length;
} orvane_abi_case;

/* A string the host passed in (its bytes end with the NUL that cabi_realloc adds). */
orvane_text orvane_abi_text(const char* pointer, size_t length);
/* The areas that an export returns; one of each lives in static memory. */
orvane_abi_string* orvane_abi_answer(orvane_text text);
orvane_abi_case* orvane_abi_result(orvane_result result);
/* A host function's result<string or list<u8>, string>. */
orvane_result orvane_abi_host_result(const orvane_abi_case* area);
/* A host function's result<list<string>, string>. */
orvane_list orvane_abi_host_list(const orvane_abi_case* area);

#endif
