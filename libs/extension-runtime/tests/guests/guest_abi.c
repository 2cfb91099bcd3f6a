/*
 * Hands strings from the test guests to their host as pointer and length pairs in linear memory.
 * Both answer areas are static, so the next answer of the same kind overwrites the last.
 */
#include "guest_abi.h"

#include <stdarg.h>
#include <stdio.h>

void* cabi_realloc(void* old, size_t old_size, size_t alignment, size_t size) {
  (void)old_size;
  (void)alignment;
  /* An empty block gets a non-null, aligned address that is not to be dereferenced, and realloc is
     not called with size zero. */
  if (size == 0) return (void*)(uintptr_t)alignment;
  void* block = realloc(old, size);
  if (!block) abort();
  return block;
}

static guest_string_area string_area;
static guest_case_area case_area;

guest_string_area* guest_answer_string(guest_text text) {
  string_area.pointer = (int32_t)(uintptr_t)text.data;
  string_area.length = (int32_t)text.length;
  return &string_area;
}

static guest_case_area* answer_case(uint8_t index, guest_text text) {
  case_area.case_index = index;
  case_area.pointer = (int32_t)(uintptr_t)text.data;
  case_area.length = (int32_t)text.length;
  return &case_area;
}

guest_case_area* guest_answer_ok(guest_text text) { return answer_case(0, text); }
guest_case_area* guest_answer_error(guest_text text) { return answer_case(1, text); }

guest_text guest_copy(const char* text) {
  guest_text copy = {strdup(text), strlen(text)};
  return copy;
}

guest_text guest_format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  /* A va_list can be walked only once, so the first measures the text and this copy writes it. */
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(NULL, 0, format, arguments);
  va_end(arguments);
  guest_text text = {malloc((size_t)length + 1), (size_t)length};
  vsnprintf(text.data, (size_t)length + 1, format, again);
  va_end(again);
  return text;
}
