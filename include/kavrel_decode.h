/*
 * Kavrel decoder: the frames of a PTZ line read back, for any of the 30
 * protocols of Kavrel.dll / libkavrel.so.
 *
 * A decoder is made for one protocol index, fed the bytes of the line in any
 * chunks, and hands out events as frames complete: a frame with its reading
 * (operation, action, camera address, speeds, parameter), a frame of the
 * protocol's shape whose command is not known, a frame whose check byte is
 * wrong, or a run of bytes that frame nothing. The events are the same
 * however the stream is cut into chunks. Offsets count from the first byte
 * fed. The caller owns time: KavrelDecode_Quiet says the line went silent,
 * which ends a partial frame as noise.
 *
 * A decoder allocates only in KavrelDecode_Create and belongs to one thread
 * at a time; distinct decoders may be used from distinct threads. There is no
 * global mutable state. KavrelDecode_Detect is a pure function.
 */
#ifndef KAVREL_DECODE_H
#define KAVREL_DECODE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KAVREL_DECODE_CALL __cdecl
#else
#define KAVREL_DECODE_CALL
#endif

#if defined(KAVREL_BUILDING_DECODE)
#if defined(_WIN32)
#define KAVREL_DECODE_API __declspec(dllexport)
#else
#define KAVREL_DECODE_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && !defined(KAVREL_STATIC)
#define KAVREL_DECODE_API __declspec(dllimport)
#else
#define KAVREL_DECODE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define KAVREL_DECODE_OK 0
#define KAVREL_DECODE_NULL_POINTER 1 /* a required pointer is null; nothing done */
#define KAVREL_DECODE_BAD_PROTOCOL 2 /* protocol index outside 0..29 */
#define KAVREL_DECODE_BAD_ARGUMENT 3 /* negative length or capacity, index out of range */
#define KAVREL_DECODE_NO_EVENT 5     /* KavrelDecode_Next: no event pending */
#define KAVREL_DECODE_SMALL_BUFFER 6 /* capacity too small; *count says how many are needed */
#define KAVREL_DECODE_NO_MEMORY 7    /* KavrelDecode_Create could not allocate */

/* Event kinds. */
#define KAVREL_EVENT_FRAME 0     /* a frame with a known command */
#define KAVREL_EVENT_UNKNOWN 1   /* the protocol's shape and check byte, command not known */
#define KAVREL_EVENT_BAD_CHECK 2 /* the protocol's shape with a wrong check byte */
#define KAVREL_EVENT_NOISE 3     /* bytes that frame nothing */

/* An event holds its first KAVREL_DECODE_MAX_BYTES bytes (a noise run may be
 * longer; a frame never is). */
#define KAVREL_DECODE_MAX_BYTES 64
/* Number of protocols KavrelDecode_Detect ranks. */
#define KAVREL_DECODE_PROTOCOLS 30

typedef struct KavrelDecoder KavrelDecoder;

typedef struct KavrelDecodeEvent {
  uint64_t offset;  /* of the first byte, from the start of the stream */
  int32_t length;   /* bytes in the event */
  int32_t kind;     /* KAVREL_EVENT_* */
  uint8_t bytes[KAVREL_DECODE_MAX_BYTES];
  /* The first operation (export index 0..39, in the order of kavrel.h) whose
   * frame these bytes are, or -1; every such operation is a bit of
   * `operations` (bit i: export i) and `operation_count` counts them. */
  int32_t operation;
  int32_t operation_count;
  uint64_t operations;
  int32_t action;     /* what the frame does: index of KavrelDecode_ActionName */
  int32_t address;    /* camera address as hosts number it (from 0), or -1 */
  int32_t pan_speed;  /* as written on the wire, or -1 where the frame has none */
  int32_t tilt_speed; /* likewise */
  int32_t param;      /* preset or switch number (or the parameter the export read), or -1 */
} KavrelDecodeEvent;

typedef struct KavrelDetectEntry {
  int32_t protocol;
  int32_t score;       /* per mille of the bytes explained by this protocol's frames */
  int32_t frames;      /* frames with a known command */
  int32_t unknown;     /* valid frames with an unknown command */
  int32_t bad_check;   /* frames with a wrong check byte */
  int32_t noise_bytes; /* bytes that framed nothing */
  int32_t addresses;   /* distinct camera addresses seen */
} KavrelDetectEntry;

/* A decoder for protocol index `protocol` into *decoder (set to null on
 * failure). */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Create(int32_t protocol,
                                                                 KavrelDecoder** decoder);
/* Frees a decoder; a null pointer is ignored. */
KAVREL_DECODE_API void KAVREL_DECODE_CALL KavrelDecode_Destroy(KavrelDecoder* decoder);
/* Feeds `length` bytes. The decoder takes bytes while it has room for their
 * events (it holds at least 64 pending events) and stores how many it took in
 * *consumed; take the events with KavrelDecode_Next, then feed the rest.
 * `bytes` may be null when `length` is 0. */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Feed(KavrelDecoder* decoder,
                                                               const uint8_t* bytes,
                                                               int32_t length,
                                                               int32_t* consumed);
/* The line went quiet: a partial frame ends (as noise). */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Quiet(KavrelDecoder* decoder);
/* The next pending event, in stream order; KAVREL_DECODE_NO_EVENT when none. */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Next(KavrelDecoder* decoder,
                                                               KavrelDecodeEvent* event);
/* Back to the state of a new decoder (offsets from 0 again). */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Reset(KavrelDecoder* decoder);

/* The 30 protocols ranked by how much of `bytes` their frames explain, best
 * first, into ranking[0 .. *count-1] (capacity 30 holds all); *tied is how
 * many entries at the top explain the bytes equally well (the same frames),
 * 0 when no protocol explains most of them. A smaller capacity writes no
 * entry and returns KAVREL_DECODE_SMALL_BUFFER with *count 30; `ranking` may
 * be null when `capacity` is 0, `bytes` when `length` is 0. */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_Detect(const uint8_t* bytes,
                                                                 int32_t length,
                                                                 KavrelDetectEntry* ranking,
                                                                 int32_t capacity, int32_t* count,
                                                                 int32_t* tied);

/* Names for printing: "frame", "unknown", "bad-check", "noise"; the export
 * name of operation 0..39 ("YT_StartTurnLeft"); the action's name
 * ("pan-left", "zoom-in", ...). Null for an index out of range. */
KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_KindName(int32_t kind);
KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_OperationName(int32_t operation);
KAVREL_DECODE_API const char* KAVREL_DECODE_CALL KavrelDecode_ActionName(int32_t action);
/* How many actions there are (valid action indices are 0 .. count-1). */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_ActionCount(void);
/* The action the frame of `operation` performs in `protocol` (what the
 * decoder reports for it), into *action; 0 ("none") when the protocol has no
 * frame for it. */
KAVREL_DECODE_API int32_t KAVREL_DECODE_CALL KavrelDecode_ActionOf(int32_t protocol,
                                                                   int32_t operation,
                                                                   int32_t* action);

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_DECODE_H */
