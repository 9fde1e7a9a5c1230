/*
 * Kavrel: camera-control requests to the serial byte frames of 30 PTZ decoder
 * protocols.
 *
 * Every command export writes the frame of the chosen protocol into a buffer
 * the caller owns (KAVREL_MAX_FRAME bytes hold any frame) and stores the
 * number of bytes to send. The library keeps no state, allocates nothing and
 * does no I/O, so any number of threads may call it at once, each with its
 * own buffer and length variable.
 */
#ifndef KAVREL_H
#define KAVREL_H

#include <stdint.h>

/* Calling convention of every export: cdecl on 32-bit Windows, the platform
 * default elsewhere. Declare function pointers with it, for example
 *   typedef int32_t (KAVREL_CALL *kavrel_move_fn)(int32_t, int32_t, int32_t,
 *                                                 uint8_t *, int32_t *);  */
#if defined(_WIN32) && !defined(_WIN64)
#define KAVREL_CALL __cdecl
#else
#define KAVREL_CALL
#endif

#if defined(KAVREL_BUILDING_LIBRARY)
#if defined(_WIN32)
#define KAVREL_API __declspec(dllexport)
#else
#define KAVREL_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && !defined(KAVREL_STATIC)
#define KAVREL_API __declspec(dllimport)
#else
#define KAVREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the exports. */
#define KAVREL_OK 0           /* frame produced */
#define KAVREL_NULL_POINTER 1 /* null output buffer, length or string pointer */
#define KAVREL_BAD_PROTOCOL 2 /* protocol index outside 0..29, or name not found */
#define KAVREL_UNSUPPORTED 3  /* the protocol has no frame for this operation */
#define KAVREL_OK_NOTE 4      /* frame produced (YAAN Demo pan/tilt, V1200) */

/* Longest frame of any protocol, in bytes. */
#define KAVREL_MAX_FRAME 42
/* Buffer sizes for the catalogue strings, terminating NUL included. */
#define KAVREL_MAX_NAME 19
#define KAVREL_MAX_FORMAT 7

/* Catalogue. */
KAVREL_API int32_t KAVREL_CALL GetProtocolNum(void);
KAVREL_API int32_t KAVREL_CALL GetProtocolVer(void);
KAVREL_API int32_t KAVREL_CALL GetProtocolName(int32_t protocol, char* name);
KAVREL_API int32_t KAVREL_CALL GetProtocolBRate(int32_t protocol, char* format);
KAVREL_API int32_t KAVREL_CALL GetProtocolBRateByName(const char* name, char* format);

/* Command exports with a command parameter (speed, preset or switch number). */
#define KAVREL_DECLARE_COMMAND5(name)                                                   \
  KAVREL_API int32_t KAVREL_CALL name(int32_t protocol, int32_t address, int32_t param, \
                                      uint8_t* frame, int32_t* length)
/* Command exports without one. */
#define KAVREL_DECLARE_COMMAND4(name)                                                    \
  KAVREL_API int32_t KAVREL_CALL name(int32_t protocol, int32_t address, uint8_t* frame, \
                                      int32_t* length)

KAVREL_DECLARE_COMMAND5(YT_StartTurnLeft);
KAVREL_DECLARE_COMMAND5(YT_StopTurnLeft);
KAVREL_DECLARE_COMMAND5(YT_StartTurnRight);
KAVREL_DECLARE_COMMAND5(YT_StopTurnRight);
KAVREL_DECLARE_COMMAND5(YT_StartTurnUp);
KAVREL_DECLARE_COMMAND5(YT_StopTurnUp);
KAVREL_DECLARE_COMMAND5(YT_StartTurnDown);
KAVREL_DECLARE_COMMAND5(YT_StopTurnDown);
KAVREL_DECLARE_COMMAND5(YT_StartTurnTopLeft);
KAVREL_DECLARE_COMMAND5(YT_StopTurnTopLeft);
KAVREL_DECLARE_COMMAND5(YT_StartTurnTopRight);
KAVREL_DECLARE_COMMAND5(YT_StopTurnTopRight);
KAVREL_DECLARE_COMMAND5(YT_StartTurnBottomLeft);
KAVREL_DECLARE_COMMAND5(YT_StopTurnBottomLeft);
KAVREL_DECLARE_COMMAND5(YT_StartTurnBottomRight);
KAVREL_DECLARE_COMMAND5(YT_StopTurnBottomRight);
KAVREL_DECLARE_COMMAND5(YT_StartTurnAuto);
KAVREL_DECLARE_COMMAND5(YT_StopTurnAuto);
KAVREL_DECLARE_COMMAND5(YT_StartTurnBig);
KAVREL_DECLARE_COMMAND5(YT_StopTurnBig);
KAVREL_DECLARE_COMMAND5(YT_StartTurnSmall);
KAVREL_DECLARE_COMMAND5(YT_StopTurnSmall);
KAVREL_DECLARE_COMMAND5(YT_StartTurnFoucsFar);
KAVREL_DECLARE_COMMAND5(YT_StopTurnFoucsFar);
KAVREL_DECLARE_COMMAND5(YT_StartTurnFoucsNear);
KAVREL_DECLARE_COMMAND5(YT_StopTurnFoucsNear);
KAVREL_DECLARE_COMMAND5(YT_StartTurnRoomWide);
KAVREL_DECLARE_COMMAND5(YT_StopTurnRoomWide);
KAVREL_DECLARE_COMMAND5(YT_StartTurnRoomSmall);
KAVREL_DECLARE_COMMAND5(YT_StopTurnRoomSmall);
KAVREL_DECLARE_COMMAND4(YT_TurnOver);
KAVREL_DECLARE_COMMAND5(SetPreset);
KAVREL_DECLARE_COMMAND5(ClearPreset);
KAVREL_DECLARE_COMMAND5(GoToPreset);
KAVREL_DECLARE_COMMAND5(SwitchOn);
KAVREL_DECLARE_COMMAND5(SwitchOff);
KAVREL_DECLARE_COMMAND4(TurnLightOn);
KAVREL_DECLARE_COMMAND4(TurnLightOff);
KAVREL_DECLARE_COMMAND4(TurnSweeperOn);
KAVREL_DECLARE_COMMAND4(TurnSweeperOff);

#undef KAVREL_DECLARE_COMMAND5
#undef KAVREL_DECLARE_COMMAND4

#ifdef __cplusplus
}
#endif

#endif /* KAVREL_H */
