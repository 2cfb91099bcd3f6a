/* A source extension written in C: `identity` answers its id; `plan-add` looks at the folder
 * its input names through every host function; the other exports echo what they were given. */
#include <stdio.h>

#include "guest_abi.h"

#define SOURCE_IMPORT(name) __attribute__((import_module("orvane:source-provider/host@1.0.0"), import_name(name)))

SOURCE_IMPORT("path-kind") extern void host_path_kind(const char* path, size_t length, guest_string_area* out);
SOURCE_IMPORT("read-file") extern void host_read_file(const char* path, size_t length, guest_case_area* out);
SOURCE_IMPORT("list-directory") extern void host_list_directory(const char* path, size_t length, guest_case_area* out);

/* Built with GUEST_GITHUB it claims the id of the built-in GitHub extension; with GUEST_PLAIN_ID
 * it answers "sample", a provider id that a package may declare. */
#if defined(GUEST_GITHUB)
#define SOURCE_ID "source.github"
#elif defined(GUEST_PLAIN_ID)
#define SOURCE_ID "sample"
#else
#define SOURCE_ID "source.sample"
#endif

static guest_text refusal_text(const guest_case_area* area) {
  guest_text text = {malloc((size_t)area->length + 1), (size_t)area->length};
  memcpy(text.data, (const char*)(uintptr_t)area->pointer, (size_t)area->length);
  text.data[area->length] = '\0';
  return text;
}

GUEST_EXPORT("identity") guest_string_area* identity(void) { return guest_answer_string(guest_copy(SOURCE_ID)); }

static guest_case_area* echo(const char* operation, char* input, size_t length) {
  return guest_answer_ok(guest_format("{\"input\":\"%.*s\",\"operation\":\"%s\"}", (int)length, input, operation));
}

GUEST_EXPORT("normalize-input") guest_case_area* normalize_input(char* input, size_t length) {
  return echo("normalize-input", input, length);
}

/* The input is a folder: its kind, its entries, and the size of its file "SKILL.md". */
GUEST_EXPORT("plan-add") guest_case_area* plan_add(char* input, size_t length) {
  guest_string_area kind;
  host_path_kind(input, length, &kind);
  guest_case_area listing;
  host_list_directory(input, length, &listing);
  if (listing.case_index == 1) return guest_answer_error(refusal_text(&listing));
  char skill[4096];
  const int skill_length = snprintf(skill, sizeof skill, "%.*s/SKILL.md", (int)length, input);
  guest_case_area read;
  host_read_file(skill, (size_t)skill_length, &read);
  if (read.case_index == 1) return guest_answer_error(refusal_text(&read));
  return guest_answer_ok(guest_format("{\"entries\":%d,\"kind\":\"%.*s\",\"skillBytes\":%d}", (int)listing.length,
                                      (int)kind.length, (const char*)(uintptr_t)kind.pointer, (int)read.length));
}

/* Answers the kind of the path it is given, so a test sees whether file access was on. */
GUEST_EXPORT("plan-refresh") guest_case_area* plan_refresh(char* input, size_t length) {
  guest_string_area kind;
  host_path_kind(input, length, &kind);
  return guest_answer_ok(guest_format("{\"kind\":\"%.*s\"}", (int)kind.length, (const char*)(uintptr_t)kind.pointer));
}

GUEST_EXPORT("plan-discover") guest_case_area* plan_discover(char* input, size_t length) {
  return echo("plan-discover", input, length);
}

GUEST_EXPORT("plan-read") guest_case_area* plan_read(char* input, size_t length) {
  if (length == 0) return guest_answer_error(guest_copy("provider_contract"));
  return echo("plan-read", input, length);
}
