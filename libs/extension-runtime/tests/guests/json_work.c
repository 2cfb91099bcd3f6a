#include "json_work.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The output never outgrows twice the input (no byte is written as more than two), so it is
 * allocated once, with room for a word stored whole at its end, and written without checks. The
 * text is read from a copy that ends in zero bytes, so no loop looks for its end: a zero byte is
 * refused outside strings and makes a string look at where it is. One loop walks the values with
 * the open containers on a small stack; inside a string, eight bytes at a time are looked at with
 * one load for the next quote, backslash or control byte. */

/* The walk's cursors stay in locals only where every helper that moves them is inlined. */
#define JSON_INLINE static inline __attribute__((always_inline))

/* Deeper values are refused: a text nested this deep is not a real document. */
enum { JSON_MAX_DEPTH = 64 };
/* Zero bytes after the copy of the text: a word read at its end stays inside. */
enum { JSON_PADDING = 8 };

/* The bytes a literal (a number, true, false, null) is made of; a run of them is taken as one. */
static const unsigned char json_literal[256] = {
    ['0'] = 1, ['1'] = 1, ['2'] = 1, ['3'] = 1, ['4'] = 1, ['5'] = 1, ['6'] = 1, ['7'] = 1, ['8'] = 1, ['9'] = 1,
    ['+'] = 1, ['-'] = 1, ['.'] = 1, ['e'] = 1, ['E'] = 1, ['t'] = 1, ['r'] = 1, ['u'] = 1, ['f'] = 1, ['a'] = 1,
    ['l'] = 1, ['s'] = 1, ['n'] = 1,
};

/* The bytes of space between the parts of a text. */
static const unsigned char json_space[256] = {[' '] = 1, ['\t'] = 1, ['\n'] = 1, ['\r'] = 1};

/* The letter after the backslash of a control byte written escaped (0: written as it stands). */
static const char json_escape_letter[32] = {
    ['\n'] = 'n', ['\t'] = 't', ['\r'] = 'r', ['\b'] = 'b', ['\f'] = 'f',
};

/* By the letter after a backslash: an escape written again as it was read, a solidus written
 * bare, or 0: not an escape we read. */
enum { JSON_ESCAPE_KEPT = 1, JSON_ESCAPE_SOLIDUS = 2 };
static const unsigned char json_escape_kind[256] = {
    ['n'] = JSON_ESCAPE_KEPT, ['t'] = JSON_ESCAPE_KEPT, ['r'] = JSON_ESCAPE_KEPT, ['b'] = JSON_ESCAPE_KEPT,
    ['f'] = JSON_ESCAPE_KEPT, ['"'] = JSON_ESCAPE_KEPT, ['\\'] = JSON_ESCAPE_KEPT, ['/'] = JSON_ESCAPE_SOLIDUS,
};

/* The high bit of every byte of a word that is a quote, a backslash or a control byte. A zero
 * byte of x sets the high bit of (x - 0x01..) & ~x, and a byte below n that of (x - n..) & ~x; a
 * borrow can set it above a true find too, but never below one, so the lowest bit set is the
 * first such byte. Xored with 0x02, a quote is the one byte besides the control bytes that falls
 * below 0x21; the tests share ~word, as xoring leaves the high bits as they were. */
static inline uint64_t json_attention_bits(uint64_t word) {
  const uint64_t ones = 0x0101010101010101ULL;
  return (((word ^ (ones * 0x02)) - ones * 0x21) | ((word ^ (ones * '\\')) - ones)) & ~word & (ones * 0x80);
}

/* The first byte at or after `at` that a string cannot copy as it stands; the zero byte after
 * the text stops every search. */
static inline const unsigned char* json_attention(const unsigned char* at) {
  for (;;) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    const uint64_t found = json_attention_bits(word);
    if (found) return at + (__builtin_ctzll(found) >> 3);
    at += sizeof word;
  }
}

/* Writes the string at *cursor (its opening quote) escaped afresh; 0 for a string that never
 * closes or holds an escape we do not read. The word looked at is stored whole and the output
 * moves on by its plain bytes alone, so a short run costs no copy; a run longer than a word is
 * moved with one copy. Escapes other than the solidus are written as they were read. */
JSON_INLINE int json_string(const unsigned char** cursor, const unsigned char* end, char** written) {
  const unsigned char* at = *cursor + 1;
  char* out = *written;
  *out++ = '"';
  for (;;) {
    uint64_t word;
    memcpy(&word, at, sizeof word);
    memcpy(out, &word, sizeof word);
    const uint64_t found = json_attention_bits(word);
    if (found) {
      const size_t plain = __builtin_ctzll(found) >> 3;
      at += plain;
      out += plain;
    } else {
      const unsigned char* run = at + sizeof word;
      at = json_attention(run);
      __builtin_memcpy(out + sizeof word, run, (size_t)(at - run));
      out += sizeof word + (size_t)(at - run);
    }
    const unsigned char c = *at;
    if (c == '"') {
      *out++ = '"';
      *cursor = at + 1;
      *written = out;
      return 1;
    }
    if (c == '\\') {
      const unsigned char kind = json_escape_kind[at[1]];
      if (kind == JSON_ESCAPE_KEPT) {
        memcpy(out, at, 2);
        out += 2;
      } else if (kind == JSON_ESCAPE_SOLIDUS) {
        *out++ = '/';
      } else {
        return 0;
      }
      at += 2;
      continue;
    }
    if (at >= end) return 0;
    if (json_escape_letter[c]) {
      *out++ = '\\';
      *out++ = json_escape_letter[c];
    } else {
      *out++ = (char)c;
    }
    ++at;
  }
}

/* Most parts have no space before them: one look says so. */
static inline const unsigned char* json_skip_space(const unsigned char* at) {
  if (*at > ' ') return at;
  while (json_space[*at]) ++at;
  return at;
}

/* Whether the next two bytes are `mark` and one space, as most texts write a colon or a comma:
 * one look instead of a look for space after it. */
static inline int json_mark_and_space(const unsigned char* at, unsigned char mark) {
  uint16_t two;
  memcpy(&two, at, sizeof two);
  return two == (uint16_t)(mark | ' ' << 8);
}

/* A key and its colon, at the key's opening quote or the space before it; 0 for neither there. */
JSON_INLINE int json_key(const unsigned char** cursor, const unsigned char* end, char** written) {
  const unsigned char* at = json_skip_space(*cursor);
  if (*at != '"' || !json_string(&at, end, written)) return 0;
  if (json_mark_and_space(at, ':')) {
    at += 2;
  } else {
    at = json_skip_space(at);
    if (*at != ':') return 0;
    ++at;
  }
  *(*written)++ = ':';
  *cursor = at;
  return 1;
}

size_t json_rewrite(const char* text, size_t length, char** out) {
  *out = NULL;
  if (length == 0) return 0;
  unsigned char* const copy = malloc(length + JSON_PADDING);
  char* const start = malloc(2 * length + JSON_PADDING);
  if (!copy || !start) {
    free(copy);
    free(start);
    return 0;
  }
  memcpy(copy, text, length);
  memset(copy + length, 0, JSON_PADDING);
  const unsigned char* at = copy;
  const unsigned char* const end = copy + length;
  char* written = start;
  /* The closing byte of every open container, innermost last; `top` is the innermost's. */
  unsigned char closers[JSON_MAX_DEPTH + 1];
  int depth = 0;
  unsigned char top = 0;
  /* One turn a value, from its first byte (or the space before it) to the comma after it. */
  for (;;) {
    at = json_skip_space(at);
    const unsigned char c = *at;
    if (c == '"') {
      if (!json_string(&at, end, &written)) goto refused;
    } else if (json_literal[c]) {
      const unsigned char* literal = at;
      while (json_literal[*++at]) {
      }
      __builtin_memcpy(written, literal, (size_t)(at - literal));
      written += at - literal;
    } else if (c == '{' || c == '[') {
      *written++ = (char)c;
      top = c == '{' ? '}' : ']';
      closers[depth++] = top;
      at = json_skip_space(at + 1);
      if (*at != top) {
        if (depth > JSON_MAX_DEPTH) goto refused;
        if (top == '}' && !json_key(&at, end, &written)) goto refused;
        continue;
      }
      /* Empty: its close is read below as the close after a value. */
    } else {
      goto refused;
    }
    /* After a value: closes, then a comma and the next value, or at the top the end, whatever
     * follows. */
    for (;;) {
      if (depth == 0) goto done;
      if (json_mark_and_space(at, ',')) {
        at += 2;
        *written++ = ',';
        if (top == '}' && !json_key(&at, end, &written)) goto refused;
        break;
      }
      at = json_skip_space(at);
      if (*at == ',') {
        *written++ = ',';
        ++at;
        if (top == '}' && !json_key(&at, end, &written)) goto refused;
        break;
      }
      if (*at != top) goto refused;
      *written++ = (char)top;
      ++at;
      if (--depth > 0) top = closers[depth - 1];
    }
  }

done:
  free(copy);
  *out = start;
  return (size_t)(written - start);

refused:
  free(copy);
  free(start);
  return 0;
}
