/* A user agent written in C: it answers every operation of the agent world and uses every host
 * function. Its answers are small JSON texts; `parse-result` also takes a few test commands. */
#include <stdio.h>
#include <wasi/api.h>

#include "guest_abi.h"
#include "json_work.h"

/* The `path-kind` and `platform` imports write a plain string area, with no case to test. The
   others write a case area, and what case 1 means differs: for `read-file`, `list-directory` and
   `query-sqlite` it is a refusal, for `canonical-path` and `resolve-cli` a value that was found. */
HOST_IMPORT("path-kind") extern void host_path_kind(const char* path, size_t length, guest_string_area* out);
HOST_IMPORT("canonical-path") extern void host_canonical_path(const char* path, size_t length, guest_case_area* out);
HOST_IMPORT("read-file") extern void host_read_file(const char* path, size_t length, guest_case_area* out);
HOST_IMPORT("list-directory") extern void host_list_directory(const char* path, size_t length, guest_case_area* out);
HOST_IMPORT("query-sqlite")
extern void host_query_sqlite(const char* path, size_t path_length, const char* query, size_t query_length,
                              guest_case_area* out);
HOST_IMPORT("platform") extern void host_platform(guest_string_area* out);
HOST_IMPORT("resolve-cli") extern void host_resolve_cli(const char* name, size_t length, guest_case_area* out);

extern char** environ;

/* A growing text. */
typedef struct {
  char* data;
  size_t length;
  /* Bytes allocated, room for the closing NUL included; `length` leaves the NUL out. */
  size_t capacity;
} builder;

static void add(builder* out, const char* text, size_t length) {
  /* The extra byte is for the NUL. Adding the 8 bytes of {"kind": to a zeroed builder needs 9, so
     the capacity becomes 18, and realloc of the null pointer acts as malloc. */
  if (out->length + length + 1 > out->capacity) {
    out->capacity = (out->length + length + 1) * 2;
    out->data = realloc(out->data, out->capacity);
  }
  memcpy(out->data + out->length, text, length);
  out->length += length;
  out->data[out->length] = '\0';
}

static void add_text(builder* out, const char* text) { add(out, text, strlen(text)); }

static void add_json_string(builder* out, const char* text, size_t length) {
  add_text(out, "\"");
  for (size_t index = 0; index < length; ++index) {
    const char c = text[index];
    /* Only these two bytes get a backslash, so the 4 bytes C:\a come out as the 7 bytes "C:\\a",
       quotes included. */
    if (c == '"' || c == '\\') add(out, "\\", 1);
    add(out, &c, 1);
  }
  add_text(out, "\"");
}

/* The text shares the builder's block rather than copying it, so nothing may be added to the
   builder afterwards: a realloc could move the block. */
static guest_text finish(builder* out) {
  /* A builder that nothing was added to has no block yet; adding the empty text allocates one, so
     the pointer handed on is that of a terminated text. */
  if (!out->data) add_text(out, "");
  guest_text text = {out->data, out->length};
  return text;
}

static guest_text copy_of(const char* data, int32_t length) {
  guest_text text = {malloc((size_t)length + 1), (size_t)length};
  memcpy(text.data, data, (size_t)length);
  text.data[length] = '\0';
  return text;
}

/* The host's refusal text of a failed call. */
static guest_text refusal(const guest_case_area* area) {
  return copy_of((const char*)(uintptr_t)area->pointer, area->length);
}

/* The area's length counts strings, not bytes. Its pointer leads to pairs of 32-bit numbers, an
   address and a byte length, so string 1 is found at items[2] and items[3]. */
static void add_string_list(builder* out, const guest_case_area* area) {
  const int32_t* items = (const int32_t*)(uintptr_t)area->pointer;
  add_text(out, "[");
  for (int32_t index = 0; index < area->length; ++index) {
    if (index > 0) add_text(out, ",");
    add_json_string(out, (const char*)(uintptr_t)items[2 * index], (size_t)items[2 * index + 1]);
  }
  add_text(out, "]");
}

/* Built with GUEST_INCOMPLETE the guest lacks `identity` and `parse-result`; with GUEST_MISTYPED its
 * `identity` takes an argument; with GUEST_DEMO it describes the agent "demo" of a package that a
 * user installs, whose tool is `demo-cli` (with GUEST_DEMO_NUMBER N the agent "demoN", tool
 * `demoN-cli`, skills in ".demoN/skills", so that several can be installed side by side). With
 * GUEST_LOOPING it is the agent "demo" whose `skill-target` never ends. */
#if defined(GUEST_LOOPING)
#define GUEST_DEMO
#endif

#if defined(GUEST_DEMO_NUMBER)
#define GUEST_DEMO
#define DEMO_TEXT(number) #number
/* The extra step lets the number expand before # turns it into text. With GUEST_DEMO_NUMBER 2 this
   gives "demo" "2", joined to "demo2"; using DEMO_TEXT on the macro directly would spell out the
   macro's name. */
#define DEMO_NAME_OF(number) "demo" DEMO_TEXT(number)
#define DEMO_NAME DEMO_NAME_OF(GUEST_DEMO_NUMBER)
#else
#define DEMO_NAME "demo"
#endif

#if defined(GUEST_DEMO)
GUEST_EXPORT("identity") guest_string_area* identity(void) {
  return guest_answer_string(guest_copy("{\"agentId\":\"" DEMO_NAME "\",\"cli\":\"" DEMO_NAME
                                        "-cli\",\"displayName\":\"Demo\",\"order\":40,\"skillsRoot\":\"." DEMO_NAME
                                        "/skills\"}"));
}
#elif defined(GUEST_MISTYPED)
GUEST_EXPORT("identity") guest_string_area* identity(char* input, size_t length) {
  (void)input;
  (void)length;
  return guest_answer_string(guest_copy("{\"id\":\"agent.sample\"}"));
}
#elif !defined(GUEST_INCOMPLETE)
GUEST_EXPORT("identity") guest_string_area* identity(void) { return guest_answer_string(guest_copy("{\"id\":\"agent.sample\"}")); }
#endif

#if defined(GUEST_DEMO)
GUEST_EXPORT("cli-candidates") guest_string_area* cli_candidates(void) {
  /* Built from the same DEMO_NAME as the `cli` of `identity`, so the two agree for each demo
     number. */
  return guest_answer_string(guest_copy("[\"" DEMO_NAME "-cli\"]"));
}
#else
GUEST_EXPORT("cli-candidates") guest_string_area* cli_candidates(void) {
  guest_case_area found;
  host_resolve_cli("sh", 2, &found);
  builder out = {0};
  add_text(&out, "{\"sh\":");
  /* Case 1 carries the resolved path here, not a refusal; otherwise the area's pointer and length
     are not read and the answer is {"sh":null}. */
  if (found.case_index == 1) add_json_string(&out, (const char*)(uintptr_t)found.pointer, (size_t)found.length);
  else add_text(&out, "null");
  add_text(&out, "}");
  return guest_answer_string(finish(&out));
}
#endif

GUEST_EXPORT("subagent-capability") guest_string_area* subagent_capability(void) {
  return guest_answer_string(guest_copy("{\"supported\":false}"));
}

/* Reads the file named by the input: its size, or the host's refusal as the guest's error. */
GUEST_EXPORT("subagent-plan") guest_case_area* subagent_plan(char* input, size_t length) {
  guest_case_area read;
  host_read_file(input, length, &read);
  /* The case has to be tested first: the same pointer and length hold either the refusal text or
     the file's bytes. */
  if (read.case_index == 1) return guest_answer_error(refusal(&read));
  return guest_answer_ok(guest_format("{\"bytes\":%d}", (int)read.length));
}

GUEST_EXPORT("skill-target") guest_case_area* skill_target(char* input, size_t length) {
#if defined(GUEST_LOOPING)
  /* Being volatile, the flag must be read on each pass, so the compiler may not drop the loop as
     one without effect. */
  volatile int spinning = 1;
  while (spinning) {
  }
#endif
  guest_string_area kind;
  host_path_kind(input, length, &kind);
  builder out = {0};
  add_text(&out, "{\"kind\":");
  add_json_string(&out, (const char*)(uintptr_t)kind.pointer, (size_t)kind.length);
  add_text(&out, "}");
  return guest_answer_ok(finish(&out));
}

/* The canonical form of the input folder and its entries. */
GUEST_EXPORT("skill-sources") guest_case_area* skill_sources(char* input, size_t length) {
  /* Both host calls are made before either result is tested, so a successful call leaves two
     requests in its trace, which kept_call_answers_test.cpp counts. */
  guest_case_area canonical;
  host_canonical_path(input, length, &canonical);
  guest_case_area listing;
  host_list_directory(input, length, &listing);
  /* Only a refused listing fails the call; a missing canonical path merely becomes null in the
     answer. */
  if (listing.case_index == 1) return guest_answer_error(refusal(&listing));
  builder out = {0};
  add_text(&out, "{\"canonical\":");
  if (canonical.case_index == 1) add_json_string(&out, (const char*)(uintptr_t)canonical.pointer, (size_t)canonical.length);
  else add_text(&out, "null");
  add_text(&out, ",\"entries\":");
  add_string_list(&out, &listing);
  add_text(&out, "}");
  return guest_answer_ok(finish(&out));
}

/* The input is a database path, a newline and a query. */
GUEST_EXPORT("locate-history") guest_case_area* locate_history(char* input, size_t length) {
  /* The search is bounded by the length and stops at the first newline, so later newlines stay
     part of the query. */
  const char* newline = memchr(input, '\n', length);
  if (!newline) return guest_answer_error(guest_copy("bad_input"));
  /* For "a.db", a newline and "select 1", 13 bytes in all, the path takes 4 and the query 13 - 4 -
     1 = 8. Neither part is copied; the host gets pointers into the input. */
  const size_t path_length = (size_t)(newline - input);
  guest_case_area rows;
  host_query_sqlite(input, path_length, newline + 1, length - path_length - 1, &rows);
  if (rows.case_index == 1) return guest_answer_error(refusal(&rows));
  builder out = {0};
  add_text(&out, "{\"rows\":");
  add_string_list(&out, &rows);
  add_text(&out, "}");
  return guest_answer_ok(finish(&out));
}

GUEST_EXPORT("invocation-descriptor") guest_string_area* invocation_descriptor(void) {
  return guest_answer_string(guest_copy("{\"program\":\"sample\"}"));
}

GUEST_EXPORT("invocation-compatibility") guest_string_area* invocation_compatibility(void) {
  guest_string_area platform;
  host_platform(&platform);
  builder out = {0};
  add_text(&out, "{\"platform\":");
  add_json_string(&out, (const char*)(uintptr_t)platform.pointer, (size_t)platform.length);
  add_text(&out, "}");
  return guest_answer_string(finish(&out));
}

GUEST_EXPORT("reserved-arguments") guest_string_area* reserved_arguments(void) { return guest_answer_string(guest_copy("[]")); }

/* Names the operation beside the input, so a caller can tell which export was reached: "hi" sent
   to `safety-probe` gives {"input":"hi","operation":"safety-probe"}. */
static guest_case_area* echo(const char* operation, char* input, size_t length) {
  builder out = {0};
  add_text(&out, "{\"input\":");
  add_json_string(&out, input, length);
  add_text(&out, ",\"operation\":");
  add_json_string(&out, operation, strlen(operation));
  add_text(&out, "}");
  return guest_answer_ok(finish(&out));
}

GUEST_EXPORT("safety-probe") guest_case_area* safety_probe(char* input, size_t length) { return echo("safety-probe", input, length); }
GUEST_EXPORT("verify-safety-probe") guest_case_area* verify_safety_probe(char* input, size_t length) {
  return echo("verify-safety-probe", input, length);
}
GUEST_EXPORT("invocation-plan") guest_case_area* invocation_plan(char* input, size_t length) {
  return echo("invocation-plan", input, length);
}

/* Marked unused because its only caller, `parse_result`, is left out of a GUEST_INCOMPLETE build;
   the same holds for `sandbox_report`. */
__attribute__((unused)) static guest_text repeated(size_t count) {
  guest_text text = {malloc(count + 1), count};
  memset(text.data, 'a', count);
  text.data[count] = '\0';
  return text;
}

/* What the sandbox shows a guest: arguments, environment and preopened folders. */
__attribute__((unused)) static guest_text sandbox_report(void) {
  printf("to standard output\n");
  /* Standard output may be buffered, so the flush makes the write happen within this call. */
  fflush(stdout);
  fprintf(stderr, "to standard error\n");
  __wasi_size_t argument_count = 0;
  __wasi_size_t argument_bytes = 0;
  /* A failed query reports 9999, which cannot be mistaken for an empty argument list. */
  if (__wasi_args_sizes_get(&argument_count, &argument_bytes) != __WASI_ERRNO_SUCCESS) argument_count = 9999;
  int variables = 0;
  for (char** entry = environ; entry && *entry; ++entry) ++variables;
  __wasi_prestat_t prestat;
  /* Descriptors 0 to 2 are the standard streams, so the first preopened folder would be number 3. */
  const int preopened = __wasi_fd_prestat_get(3, &prestat) == __WASI_ERRNO_SUCCESS;
  FILE* root = fopen("/etc/passwd", "r");
  return guest_format("{\"arguments\":%d,\"environment\":%d,\"opened\":%d,\"preopened\":%d}", (int)argument_count,
                      variables, root != NULL, preopened);
}

#if !defined(GUEST_INCOMPLETE)
GUEST_EXPORT("parse-result") guest_case_area* parse_result(char* input, size_t length) {
  char command[32] = {0};
  /* At most 31 bytes are copied into the zeroed buffer, so it stays terminated for the string
     functions below. A longer input is cut only here; `json` and the echo use the whole input. */
  memcpy(command, input, length < sizeof command - 1 ? length : sizeof command - 1);
  if (strcmp(command, "loop") == 0) {
    volatile int spinning = 1;
    while (spinning) {
    }
  }
  /* "answer 5" gives "aaaaa". A count that does not start with a number reads as 0 and gives an
     empty text. */
  if (strncmp(command, "answer ", 7) == 0) return guest_answer_ok(repeated((size_t)atol(command + 7)));
  if (strncmp(command, "error ", 6) == 0) return guest_answer_error(repeated((size_t)atol(command + 6)));
  if (strcmp(command, "grow") == 0) {
    const int before = (int)__builtin_wasm_memory_size(0);
    /* A page is 64 KiB, so this asks for 64 MiB more. The result is the old size in pages, equal
       to `before`, or -1 when the growth is refused. */
    const int grown = (int)__builtin_wasm_memory_grow(0, 1024);
    return guest_answer_ok(guest_format("{\"before\":%d,\"grown\":%d}", before, grown));
  }
  if (strcmp(command, "sandbox") == 0) return guest_answer_ok(sandbox_report());
  if (strncmp(command, "json ", 5) == 0) {
    char* rewritten = NULL;
    /* The prefix matched five non-zero bytes of a zero-padded copy, so the length is at least 5
       and the subtraction cannot wrap. */
    const size_t written = json_rewrite(input + 5, length - 5, &rewritten);
    if (written == 0) return guest_answer_error(guest_copy("not_json"));
    /* The block that json_rewrite allocated becomes the answer's text without a copy, so it must
       not be freed here. */
    guest_text text = {rewritten, written};
    return guest_answer_ok(text);
  }
  /* Whatever is no command is echoed in full, also near misses such as "loop2", since commands
     without an argument must match exactly. */
  return echo("parse-result", input, length);
}
#endif
