/* The canonical ABI of the agent world, written out by hand for the test guests. */
#ifndef ORVANE_TEST_GUEST_ABI_H
#define ORVANE_TEST_GUEST_ABI_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define GUEST_EXPORT(name) __attribute__((export_name(name)))
#define HOST_IMPORT(name) __attribute__((import_module("orvane:extension/host@1.0.0"), import_name(name)))

typedef struct {
  char* data;
  size_t length;
} guest_text;

/* An answer string: pointer and length, as a result area of two words. */
typedef struct {
  int32_t pointer;
  int32_t length;
} guest_string_area;

/* result<string, string> and option<string>: a one-byte case, then the string at offset 4. */
typedef struct {
  uint8_t case_index;
  uint8_t padding[3];
  int32_t pointer;
  int32_t length;
} guest_case_area;

GUEST_EXPORT("cabi_realloc") void* cabi_realloc(void* old, size_t old_size, size_t alignment, size_t size);

guest_string_area* guest_answer_string(guest_text text);
guest_case_area* guest_answer_ok(guest_text text);
guest_case_area* guest_answer_error(guest_text text);
guest_text guest_copy(const char* text);
guest_text guest_format(const char* format, ...);

#endif
