#include "json_work.h"

#include <stdlib.h>
#include <string.h>

typedef struct {
  const char* text;
  size_t length;
  size_t at;
  char* out;
  size_t written;
  size_t capacity;
} json_state;

static void json_emit(json_state* state, const char* bytes, size_t count) {
  if (state->written + count > state->capacity) {
    state->capacity = (state->written + count) * 2 + 64;
    state->out = realloc(state->out, state->capacity);
  }
  memcpy(state->out + state->written, bytes, count);
  state->written += count;
}

static void json_skip_space(json_state* state) {
  while (state->at < state->length && (state->text[state->at] == ' ' || state->text[state->at] == '\n' ||
                                       state->text[state->at] == '\t' || state->text[state->at] == '\r')) {
    ++state->at;
  }
}

static int json_value(json_state* state, int depth);

static int json_string(json_state* state) {
  ++state->at;
  json_emit(state, "\"", 1);
  while (state->at < state->length) {
    char c = state->text[state->at++];
    if (c == '"') {
      json_emit(state, "\"", 1);
      return 1;
    }
    if (c == '\\') {
      if (state->at >= state->length) return 0;
      c = state->text[state->at++];
      switch (c) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case '"': case '\\': case '/': break;
        default: return 0;
      }
    }
    switch (c) {
      case '"': json_emit(state, "\\\"", 2); break;
      case '\\': json_emit(state, "\\\\", 2); break;
      case '\n': json_emit(state, "\\n", 2); break;
      case '\t': json_emit(state, "\\t", 2); break;
      case '\r': json_emit(state, "\\r", 2); break;
      case '\b': json_emit(state, "\\b", 2); break;
      case '\f': json_emit(state, "\\f", 2); break;
      default: json_emit(state, &c, 1); break;
    }
  }
  return 0;
}

static int json_sequence(json_state* state, char close, int depth, int keyed) {
  json_emit(state, &state->text[state->at], 1);
  ++state->at;
  json_skip_space(state);
  if (state->at < state->length && state->text[state->at] == close) {
    json_emit(state, &close, 1);
    ++state->at;
    return 1;
  }
  for (;;) {
    json_skip_space(state);
    if (keyed) {
      if (state->at >= state->length || state->text[state->at] != '"' || !json_string(state)) return 0;
      json_skip_space(state);
      if (state->at >= state->length || state->text[state->at] != ':') return 0;
      ++state->at;
      json_emit(state, ":", 1);
    }
    if (!json_value(state, depth + 1)) return 0;
    json_skip_space(state);
    if (state->at >= state->length) return 0;
    const char next = state->text[state->at++];
    if (next == close) {
      json_emit(state, &close, 1);
      return 1;
    }
    if (next != ',') return 0;
    json_emit(state, ",", 1);
  }
}

static int json_value(json_state* state, int depth) {
  if (depth > 64) return 0;
  json_skip_space(state);
  if (state->at >= state->length) return 0;
  const char c = state->text[state->at];
  if (c == '{') return json_sequence(state, '}', depth, 1);
  if (c == '[') return json_sequence(state, ']', depth, 0);
  if (c == '"') return json_string(state);
  const size_t start = state->at;
  while (state->at < state->length && strchr("0123456789+-.eEtruefalsn", state->text[state->at]) != NULL) ++state->at;
  if (state->at == start) return 0;
  json_emit(state, state->text + start, state->at - start);
  return 1;
}

size_t json_rewrite(const char* text, size_t length, char** out) {
  json_state state = {text, length, 0, NULL, 0, 0};
  if (!json_value(&state, 0)) {
    free(state.out);
    *out = NULL;
    return 0;
  }
  *out = state.out;
  return state.written;
}
