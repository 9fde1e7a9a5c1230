/* Reads a PELCO-D capture back with the decoder module: feeds it in chunks,
 * takes the events as they complete, and ends with the line going quiet. */
#include <stdio.h>

#include "kavrel_decode.h"

static void print_events(KavrelDecoder* decoder) {
  KavrelDecodeEvent event;
  while (KavrelDecode_Next(decoder, &event) == KAVREL_DECODE_OK) {
    printf("%2u %-9s %2d byte%s", (unsigned)event.offset, KavrelDecode_KindName(event.kind),
           (int)event.length, event.length == 1 ? "" : "s");
    if (event.kind == KAVREL_EVENT_FRAME) {
      printf("  %s, camera %d: %s", KavrelDecode_ActionName(event.action), (int)event.address,
             KavrelDecode_OperationName(event.operation));
      if (event.operation_count > 1) printf(" and %d more", (int)event.operation_count - 1);
    }
    printf("\n");
  }
}

int main(void) {
  /* Pan left, one stray byte, stop; camera address 0. */
  static const uint8_t line[] = {0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C, 0x00,
                                 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  KavrelDecoder* decoder = NULL;
  int32_t at = 0;

  if (KavrelDecode_Create(6, &decoder) != KAVREL_DECODE_OK) return 1; /* 6: PELCO-D */
  while (at < (int32_t)sizeof line) {
    int32_t chunk = (int32_t)sizeof line - at < 4 ? (int32_t)sizeof line - at : 4;
    int32_t taken = 0;
    if (KavrelDecode_Feed(decoder, line + at, chunk, &taken) != KAVREL_DECODE_OK) return 1;
    at += taken;
    print_events(decoder);
  }
  KavrelDecode_Quiet(decoder); /* the line fell silent: what is pending ends */
  print_events(decoder);
  KavrelDecode_Destroy(decoder);
  return 0;
}
