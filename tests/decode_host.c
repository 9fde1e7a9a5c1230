/*
 * The decoder module as a C host uses it: loaded by file name at run time
 * (dlopen on Linux, LoadLibraryA on Windows), every function resolved by
 * name, nothing of the library linked in. Decodes a PELCO-D capture fed in
 * chunks and checks the events against those of one whole feed, the queue's
 * back-pressure on a long capture, quiet, reset, detection and every error
 * code. Prints one line per failed check; exit status 0 when all pass.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kavrel_decode.h"

/* Any function: resolved symbols pass through this type before they are cast
 * to their own. */
typedef void (*any_fn)(void);

#if defined(_WIN32)
#include <windows.h>
#define MODULE_NAME "KavrelDecode.dll"
typedef HMODULE module_t;
static module_t open_module(void) { return LoadLibraryA(MODULE_NAME); }
static any_fn symbol(module_t m, const char* name) { return (any_fn)GetProcAddress(m, name); }
#else
#include <dlfcn.h>
#define MODULE_NAME "libkavrel-decode.so.1"
typedef void* module_t;
static module_t open_module(void) { return dlopen(MODULE_NAME, RTLD_NOW | RTLD_LOCAL); }
static any_fn symbol(module_t m, const char* name) {
  /* POSIX: a function's address as dlsym returns it. */
  void* address = dlsym(m, name);
  any_fn f = NULL;
  memcpy(&f, &address, sizeof f);
  return f;
}
#endif

typedef int32_t(KAVREL_DECODE_CALL* create_fn)(int32_t, KavrelDecoder**);
typedef void(KAVREL_DECODE_CALL* destroy_fn)(KavrelDecoder*);
typedef int32_t(KAVREL_DECODE_CALL* feed_fn)(KavrelDecoder*, const uint8_t*, int32_t, int32_t*);
typedef int32_t(KAVREL_DECODE_CALL* handle_fn)(KavrelDecoder*);
typedef int32_t(KAVREL_DECODE_CALL* next_fn)(KavrelDecoder*, KavrelDecodeEvent*);
typedef int32_t(KAVREL_DECODE_CALL* detect_fn)(const uint8_t*, int32_t, KavrelDetectEntry*, int32_t,
                                               int32_t*, int32_t*);
typedef const char*(KAVREL_DECODE_CALL* name_fn)(int32_t);
typedef int32_t(KAVREL_DECODE_CALL* count_fn)(void);
typedef int32_t(KAVREL_DECODE_CALL* action_of_fn)(int32_t, int32_t, int32_t*);

static struct {
  create_fn create;
  destroy_fn destroy;
  feed_fn feed;
  handle_fn quiet;
  next_fn next;
  handle_fn reset;
  detect_fn detect;
  name_fn kind_name;
  name_fn operation_name;
  name_fn action_name;
  count_fn action_count;
  action_of_fn action_of;
} api;

static int failures = 0;

#define CHECK(cond)                                    \
  do {                                                 \
    if (!(cond)) {                                     \
      printf("FAILED line %d: %s\n", __LINE__, #cond); \
      ++failures;                                      \
    }                                                  \
  } while (0)

static int same_name(const char* got, const char* want) {
  return got != NULL && strcmp(got, want) == 0;
}

enum { kMaxEvents = 4096 };

/* Feeds `bytes` in chunks of `chunk` bytes (0: all at once), taking the
 * events as they come, then says quiet. Returns the number of events. */
static int decode_all(KavrelDecoder* d, const uint8_t* bytes, int32_t size, int32_t chunk,
                      KavrelDecodeEvent* events) {
  int n = 0;
  int32_t at = 0;
  while (at < size) {
    int32_t piece = chunk > 0 && chunk < size - at ? chunk : size - at;
    int32_t consumed = -1;
    CHECK(api.feed(d, bytes + at, piece, &consumed) == KAVREL_DECODE_OK);
    CHECK(consumed >= 0 && consumed <= piece);
    at += consumed;
    while (n < kMaxEvents && api.next(d, &events[n]) == KAVREL_DECODE_OK) {
      ++n;
    }
    if (consumed == 0 && n >= kMaxEvents) {
      break;
    }
  }
  CHECK(api.quiet(d) == KAVREL_DECODE_OK);
  while (n < kMaxEvents && api.next(d, &events[n]) == KAVREL_DECODE_OK) {
    ++n;
  }
  return n;
}

/* Events cover the stream in order, without gaps. */
static void check_contiguous(const KavrelDecodeEvent* events, int n, uint64_t size) {
  uint64_t next = 0;
  for (int k = 0; k < n; ++k) {
    CHECK(events[k].offset == next);
    CHECK(events[k].length > 0);
    next = events[k].offset + (uint64_t)events[k].length;
  }
  CHECK(next == size);
}

static int find_action(const char* name) {
  for (int32_t a = 0; a < api.action_count(); ++a) {
    if (same_name(api.action_name(a), name)) {
      return a;
    }
  }
  return -1;
}

static void names(void) {
  CHECK(same_name(api.kind_name(KAVREL_EVENT_FRAME), "frame"));
  CHECK(same_name(api.kind_name(KAVREL_EVENT_BAD_CHECK), "bad-check"));
  CHECK(same_name(api.kind_name(KAVREL_EVENT_NOISE), "noise"));
  CHECK(api.kind_name(4) == NULL && api.kind_name(-1) == NULL);
  CHECK(same_name(api.operation_name(0), "YT_StartTurnLeft"));
  CHECK(same_name(api.operation_name(39), "TurnSweeperOff"));
  CHECK(api.operation_name(40) == NULL && api.operation_name(-1) == NULL);
  CHECK(api.action_count() > 30);
  CHECK(same_name(api.action_name(0), "none"));
  CHECK(api.action_name(api.action_count()) == NULL && api.action_name(-1) == NULL);
  CHECK(find_action("pan-left") > 0 && find_action("zoom-in") > 0);
}

static void stream(void) {
  /* Pan left, two noise bytes, the stop that many operations share, a tilt
   * at a keyboard's speed, the same with a wrong check byte, a truncated
   * frame that only the quiet line ends. */
  static const uint8_t capture[] = {0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C, 0x12, 0x34,
                                    0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x02,
                                    0x00, 0x08, 0x00, 0x3F, 0x49, 0xFF, 0x02, 0x00, 0x08,
                                    0x00, 0x3F, 0x48, 0xFF, 0x02, 0x00};
  static KavrelDecodeEvent whole[kMaxEvents], cut[kMaxEvents];
  KavrelDecoder* d = NULL;
  CHECK(api.create(6, &d) == KAVREL_DECODE_OK && d != NULL);
  if (d == NULL) {
    return;
  }
  int n = decode_all(d, capture, (int32_t)sizeof capture, 0, whole);
  CHECK(n == 6);
  check_contiguous(whole, n, sizeof capture);
  if (n == 6) {
    CHECK(whole[0].kind == KAVREL_EVENT_FRAME && whole[0].length == 7);
    CHECK(whole[0].operation == 0 && whole[0].operations == 1U && whole[0].operation_count == 1);
    CHECK(whole[0].action == find_action("pan-left"));
    CHECK(whole[0].address == 0 && whole[0].pan_speed == 0x17);
    CHECK(memcmp(whole[0].bytes, capture, 7) == 0);
    CHECK(whole[1].kind == KAVREL_EVENT_NOISE && whole[1].length == 2 && whole[1].bytes[0] == 0x12);
    CHECK(whole[1].operation == -1 && whole[1].operation_count == 0 && whole[1].operations == 0);
    CHECK(whole[2].kind == KAVREL_EVENT_FRAME && whole[2].operation_count == 15);
    CHECK(same_name(api.operation_name(whole[2].operation), "YT_StopTurnLeft"));
    CHECK(whole[2].action == find_action("stop") && whole[2].pan_speed == -1);
    CHECK(whole[3].kind == KAVREL_EVENT_FRAME && whole[3].action == find_action("tilt-up"));
    CHECK(whole[3].address == 1 && whole[3].tilt_speed == 0x3F);
    CHECK(whole[4].kind == KAVREL_EVENT_BAD_CHECK && whole[4].offset == 23 && whole[4].length == 7);
    CHECK(whole[5].kind == KAVREL_EVENT_NOISE && whole[5].offset == 30 && whole[5].length == 3);
  }
  /* Any chunking gives the same events. */
  for (int32_t chunk = 1; chunk <= 8; ++chunk) {
    CHECK(api.reset(d) == KAVREL_DECODE_OK);
    int m = decode_all(d, capture, (int32_t)sizeof capture, chunk, cut);
    CHECK(m == n && memcmp(cut, whole, (size_t)n * sizeof whole[0]) == 0);
  }
  /* A long run of noise is one event: its offset, whole length, first bytes. */
  {
    static uint8_t zeros[1000];
    CHECK(api.reset(d) == KAVREL_DECODE_OK);
    int m = decode_all(d, zeros, (int32_t)sizeof zeros, 7, cut);
    CHECK(m == 1 && cut[0].kind == KAVREL_EVENT_NOISE && cut[0].offset == 0 &&
          cut[0].length == 1000 && cut[0].bytes[KAVREL_DECODE_MAX_BYTES - 1] == 0);
  }
  /* Nothing pending after a quiet; a second quiet adds nothing. */
  KavrelDecodeEvent e;
  CHECK(api.quiet(d) == KAVREL_DECODE_OK);
  CHECK(api.next(d, &e) == KAVREL_DECODE_NO_EVENT);
  api.destroy(d);
}

static void back_pressure(void) {
  /* 2000 stop frames in one feed: more events than the queue holds, so the
   * decoder takes part of the bytes, and the rest after the events are taken. */
  enum { kFrames = 2000, kSize = kFrames * 7 };
  static uint8_t capture[kSize];
  static const uint8_t stop[7] = {0xFF, 0x05, 0x00, 0x00, 0x00, 0x00, 0x05};
  for (int k = 0; k < kFrames; ++k) {
    memcpy(capture + 7 * k, stop, 7);
  }
  KavrelDecoder* d = NULL;
  CHECK(api.create(6, &d) == KAVREL_DECODE_OK);
  if (d == NULL) {
    return;
  }
  int32_t consumed = -1;
  CHECK(api.feed(d, capture, kSize, &consumed) == KAVREL_DECODE_OK);
  CHECK(consumed > 0 && consumed < kSize);
  const int32_t fed = consumed;
  /* A full queue takes nothing more until its events are taken. */
  CHECK(api.feed(d, capture + fed, kSize - fed, &consumed) == KAVREL_DECODE_OK && consumed == 0);
  int pending = 0;
  KavrelDecodeEvent e;
  while (api.next(d, &e) == KAVREL_DECODE_OK) {
    ++pending;
  }
  CHECK(pending >= 64);
  CHECK(api.feed(d, capture + fed, kSize - fed, &consumed) == KAVREL_DECODE_OK && consumed > 0);
  api.destroy(d);

  static KavrelDecodeEvent events[kMaxEvents];
  CHECK(api.create(6, &d) == KAVREL_DECODE_OK);
  if (d == NULL) {
    return;
  }
  int n = decode_all(d, capture, kSize, 0, events);
  CHECK(n == kFrames);
  check_contiguous(events, n, kSize);
  int frames = 0;
  for (int k = 0; k < n; ++k) {
    frames += events[k].kind == KAVREL_EVENT_FRAME && events[k].address == 4;
  }
  CHECK(frames == kFrames);
  /* Reset starts the offsets over. */
  CHECK(api.reset(d) == KAVREL_DECODE_OK);
  CHECK(api.next(d, &e) == KAVREL_DECODE_NO_EVENT);
  CHECK(api.feed(d, stop, 7, &consumed) == KAVREL_DECODE_OK && consumed == 7);
  CHECK(api.quiet(d) == KAVREL_DECODE_OK);
  CHECK(api.next(d, &e) == KAVREL_DECODE_OK && e.offset == 0 && e.length == 7);
  api.destroy(d);
}

static void detect(void) {
  /* PELCO-D frames for three cameras. */
  static const uint8_t frames[] = {0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C, 0xFF, 0x01, 0x00, 0x00,
                                   0x00, 0x00, 0x01, 0xFF, 0x02, 0x00, 0x02, 0x17, 0x00, 0x1B, 0xFF,
                                   0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x03, 0x00, 0x08, 0x00,
                                   0x17, 0x22, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03};
  KavrelDetectEntry ranking[KAVREL_DECODE_PROTOCOLS];
  int32_t count = -1, tied = -1;
  CHECK(api.detect(frames, (int32_t)sizeof frames, ranking, KAVREL_DECODE_PROTOCOLS, &count,
                   &tied) == KAVREL_DECODE_OK);
  CHECK(count == KAVREL_DECODE_PROTOCOLS);
  CHECK(tied >= 1 && tied <= count);
  int found = 0;
  for (int32_t k = 0; k < tied && k < count; ++k) {
    found |= ranking[k].protocol == 6;
    CHECK(ranking[k].score == ranking[0].score);
  }
  CHECK(found);
  CHECK(ranking[0].score > 500);
  int seen[KAVREL_DECODE_PROTOCOLS] = {0};
  for (int32_t k = 0; k < count; ++k) {
    CHECK(ranking[k].protocol >= 0 && ranking[k].protocol < KAVREL_DECODE_PROTOCOLS);
    if (ranking[k].protocol >= 0 && ranking[k].protocol < KAVREL_DECODE_PROTOCOLS) {
      ++seen[ranking[k].protocol];
    }
    CHECK(k == 0 || ranking[k].score <= ranking[k - 1].score);
  }
  for (int p = 0; p < KAVREL_DECODE_PROTOCOLS; ++p) {
    CHECK(seen[p] == 1);
  }
  /* Too small a ranking, or none: how many entries are needed. */
  CHECK(api.detect(frames, (int32_t)sizeof frames, ranking, 29, &count, &tied) ==
        KAVREL_DECODE_SMALL_BUFFER);
  CHECK(count == KAVREL_DECODE_PROTOCOLS);
  CHECK(api.detect(frames, (int32_t)sizeof frames, NULL, 0, &count, &tied) ==
        KAVREL_DECODE_SMALL_BUFFER);
  CHECK(count == KAVREL_DECODE_PROTOCOLS);
  /* Nothing to explain: no protocol stands out. */
  CHECK(api.detect(frames, 0, ranking, 30, &count, &tied) == KAVREL_DECODE_OK && tied == 0);
}

static void errors(void) {
  KavrelDecoder* d = (KavrelDecoder*)&failures;
  CHECK(api.create(30, &d) == KAVREL_DECODE_BAD_PROTOCOL && d == NULL);
  CHECK(api.create(-1, &d) == KAVREL_DECODE_BAD_PROTOCOL && d == NULL);
  CHECK(api.create(6, NULL) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.create(6, &d) == KAVREL_DECODE_OK);
  if (d == NULL) {
    return;
  }
  uint8_t byte = 0xFF;
  int32_t consumed = 99;
  KavrelDecodeEvent e;
  CHECK(api.feed(NULL, &byte, 1, &consumed) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.feed(d, NULL, 1, &consumed) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.feed(d, &byte, 1, NULL) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.feed(d, &byte, -1, &consumed) == KAVREL_DECODE_BAD_ARGUMENT && consumed == 0);
  CHECK(api.feed(d, NULL, 0, &consumed) == KAVREL_DECODE_OK && consumed == 0);
  CHECK(api.next(NULL, &e) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.next(d, NULL) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.next(d, &e) == KAVREL_DECODE_NO_EVENT);
  CHECK(api.quiet(NULL) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.reset(NULL) == KAVREL_DECODE_NULL_POINTER);
  api.destroy(NULL);

  KavrelDetectEntry ranking[KAVREL_DECODE_PROTOCOLS];
  int32_t count = 0, tied = 0;
  CHECK(api.detect(NULL, 4, ranking, 30, &count, &tied) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.detect(&byte, 1, ranking, 30, NULL, &tied) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.detect(&byte, 1, ranking, 30, &count, NULL) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.detect(&byte, 1, NULL, 30, &count, &tied) == KAVREL_DECODE_NULL_POINTER);
  CHECK(api.detect(&byte, -1, ranking, 30, &count, &tied) == KAVREL_DECODE_BAD_ARGUMENT);
  CHECK(api.detect(&byte, 1, ranking, -1, &count, &tied) == KAVREL_DECODE_BAD_ARGUMENT);

  int32_t action = -7;
  CHECK(api.action_of(6, 0, &action) == KAVREL_DECODE_OK && action == find_action("pan-left"));
  CHECK(api.action_of(30, 0, &action) == KAVREL_DECODE_BAD_PROTOCOL);
  CHECK(api.action_of(6, 40, &action) == KAVREL_DECODE_BAD_ARGUMENT);
  CHECK(api.action_of(6, -1, &action) == KAVREL_DECODE_BAD_ARGUMENT);
  CHECK(api.action_of(6, 0, NULL) == KAVREL_DECODE_NULL_POINTER);
  /* The action the decoder reports for a frame is the action of its export:
   * PELCO-D's YT_StartTurnFoucsFar (operation 22) sends the bit its
   * convention calls focus near. */
  static const uint8_t focus[7] = {0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02};
  CHECK(api.action_of(6, 22, &action) == KAVREL_DECODE_OK && action == find_action("focus-near"));
  CHECK(api.feed(d, focus, 7, &consumed) == KAVREL_DECODE_OK && consumed == 7);
  CHECK(api.quiet(d) == KAVREL_DECODE_OK);
  CHECK(api.next(d, &e) == KAVREL_DECODE_OK && e.operation == 22 && e.action == action);
  api.destroy(d);
}

int main(void) {
  module_t module = open_module();
  if (module == NULL) {
    printf("FAILED: cannot load %s\n", MODULE_NAME);
    return 1;
  }
#define RESOLVE(field, type, name)             \
  api.field = (type)symbol(module, name);      \
  if (api.field == NULL) {                     \
    printf("FAILED: %s not exported\n", name); \
    return 1;                                  \
  }
  RESOLVE(create, create_fn, "KavrelDecode_Create")
  RESOLVE(destroy, destroy_fn, "KavrelDecode_Destroy")
  RESOLVE(feed, feed_fn, "KavrelDecode_Feed")
  RESOLVE(quiet, handle_fn, "KavrelDecode_Quiet")
  RESOLVE(next, next_fn, "KavrelDecode_Next")
  RESOLVE(reset, handle_fn, "KavrelDecode_Reset")
  RESOLVE(detect, detect_fn, "KavrelDecode_Detect")
  RESOLVE(kind_name, name_fn, "KavrelDecode_KindName")
  RESOLVE(operation_name, name_fn, "KavrelDecode_OperationName")
  RESOLVE(action_name, name_fn, "KavrelDecode_ActionName")
  RESOLVE(action_count, count_fn, "KavrelDecode_ActionCount")
  RESOLVE(action_of, action_of_fn, "KavrelDecode_ActionOf")
#undef RESOLVE

  names();
  stream();
  back_pressure();
  detect();
  errors();
  if (failures == 0) {
    printf("decoder module %s: all checks passed\n", MODULE_NAME);
  }
  return failures == 0 ? 0 : 1;
}
