#include "json_work.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The output never outgrows twice the input (no byte is written as more than two), so it is
 * allocated once and written without checks. Strings are copied a word at a time where none of
 * its bytes is written escaped. */

typedef struct {
  const unsigned char* at;
  const unsigned char* end;
  char* out;
} json_state;

enum { JSON_SPACE = 1, JSON_LITERAL = 2, JSON_ESCAPED = 4 };

static const unsigned char json_class[256] = {
    [' '] = JSON_SPACE, ['\n'] = JSON_SPACE | JSON_ESCAPED, ['\t'] = JSON_SPACE | JSON_ESCAPED,
    ['\r'] = JSON_SPACE | JSON_ESCAPED, ['\b'] = JSON_ESCAPED, ['\f'] = JSON_ESCAPED, ['"'] = JSON_ESCAPED,
    ['\\'] = JSON_ESCAPED, ['0'] = JSON_LITERAL, ['1'] = JSON_LITERAL, ['2'] = JSON_LITERAL, ['3'] = JSON_LITERAL,
    ['4'] = JSON_LITERAL, ['5'] = JSON_LITERAL, ['6'] = JSON_LITERAL, ['7'] = JSON_LITERAL, ['8'] = JSON_LITERAL,
    ['9'] = JSON_LITERAL, ['+'] = JSON_LITERAL, ['-'] = JSON_LITERAL, ['.'] = JSON_LITERAL, ['e'] = JSON_LITERAL,
    ['E'] = JSON_LITERAL, ['t'] = JSON_LITERAL, ['r'] = JSON_LITERAL, ['u'] = JSON_LITERAL, ['f'] = JSON_LITERAL,
    ['a'] = JSON_LITERAL, ['l'] = JSON_LITERAL, ['s'] = JSON_LITERAL, ['n'] = JSON_LITERAL,
};

/* The letter after the backslash of a byte written escaped. */
static const char json_escape_letter[256] = {
    ['\n'] = 'n', ['\t'] = 't', ['\r'] = 'r', ['\b'] = 'b', ['\f'] = 'f', ['"'] = '"', ['\\'] = '\\',
};

/* The byte an escape stands for, by the letter after its backslash (0: not an escape we read). */
static const unsigned char json_unescaped[256] = {
    ['n'] = '\n', ['t'] = '\t', ['r'] = '\r', ['b'] = '\b', ['f'] = '\f', ['"'] = '"', ['\\'] = '\\', ['/'] = '/',
};

static void json_skip_space(json_state* state) {
  while (state->at < state->end && (json_class[*state->at] & JSON_SPACE)) ++state->at;
}

/* Whether none of the eight bytes of a word is a quote, a backslash or a control byte (the test of
 * a whole word at once: a zero byte of x sets the high bit of (x - 0x01..) & ~x). */
static int json_plain_word(uint64_t word) {
  const uint64_t ones = 0x0101010101010101ULL;
  const uint64_t quote = word ^ (ones * '"');
  const uint64_t backslash = word ^ (ones * '\\');
  const uint64_t found = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
  return (found & (ones * 0x80)) == 0;
}

static int json_value(json_state* state, int depth);

static int json_string(json_state* state) {
  ++state->at;
  *state->out++ = '"';
  for (;;) {
    uint64_t word;
    while (state->end - state->at >= 8 && (memcpy(&word, state->at, sizeof word), json_plain_word(word))) {
      memcpy(state->out, &word, sizeof word);
      state->out += sizeof word;
      state->at += sizeof word;
    }
    while (state->at < state->end && !(json_class[*state->at] & JSON_ESCAPED)) *state->out++ = (char)*state->at++;
    if (state->at >= state->end) return 0;
    unsigned char c = *state->at++;
    if (c == '"') {
      *state->out++ = '"';
      return 1;
    }
    if (c == '\\') {
      if (state->at >= state->end) return 0;
      c = json_unescaped[*state->at++];
      if (c == 0) return 0;
    }
    if (json_escape_letter[c]) {
      *state->out++ = '\\';
      *state->out++ = json_escape_letter[c];
    } else {
      *state->out++ = (char)c;
    }
  }
}

static int json_sequence(json_state* state, char close, int depth, int keyed) {
  *state->out++ = (char)*state->at++;
  json_skip_space(state);
  if (state->at < state->end && *state->at == close) {
    *state->out++ = close;
    ++state->at;
    return 1;
  }
  for (;;) {
    json_skip_space(state);
    if (keyed) {
      if (state->at >= state->end || *state->at != '"' || !json_string(state)) return 0;
      json_skip_space(state);
      if (state->at >= state->end || *state->at != ':') return 0;
      ++state->at;
      *state->out++ = ':';
    }
    if (!json_value(state, depth + 1)) return 0;
    json_skip_space(state);
    if (state->at >= state->end) return 0;
    const char next = (char)*state->at++;
    if (next == close) {
      *state->out++ = close;
      return 1;
    }
    if (next != ',') return 0;
    *state->out++ = ',';
  }
}

static int json_value(json_state* state, int depth) {
  if (depth > 64) return 0;
  json_skip_space(state);
  if (state->at >= state->end) return 0;
  const unsigned char c = *state->at;
  if (c == '{') return json_sequence(state, '}', depth, 1);
  if (c == '[') return json_sequence(state, ']', depth, 0);
  if (c == '"') return json_string(state);
  const unsigned char* start = state->at;
  while (state->at < state->end && (json_class[*state->at] & JSON_LITERAL)) *state->out++ = (char)*state->at++;
  return state->at != start;
}

size_t json_rewrite(const char* text, size_t length, char** out) {
  *out = NULL;
  if (length == 0) return 0;
  char* written = malloc(2 * length);
  if (!written) return 0;
  json_state state = {(const unsigned char*)text, (const unsigned char*)text + length, written};
  if (!json_value(&state, 0)) {
    free(written);
    return 0;
  }
  *out = written;
  return (size_t)(state.out - written);
}
