/* Prints what an installed Kavrel says about itself and one frame. */
#include <kavrel.h>
#include <stdio.h>

int main(void) {
  char name[KAVREL_MAX_NAME], format[KAVREL_MAX_FORMAT];
  uint8_t frame[KAVREL_MAX_FRAME];
  int32_t length = 0;

  int32_t version = GetProtocolVer();
  /* The low byte holds the minor version and the bits above it the major, so 0x0102 prints as 1.2. */
  printf("protocols %d version %d.%d\n", (int)GetProtocolNum(), (int)(version >> 8),
         (int)(version & 0xFF));
  if (GetProtocolName(6, name) != KAVREL_OK || GetProtocolBRate(6, format) != KAVREL_OK) return 1;
  if (YT_StartTurnLeft(6, 0, 0, frame, &length) != KAVREL_OK) return 1;
  printf("%s%s pan left:", name, format);
  /* The array starts uninitialized, so only the bytes counted by the reported length may be read. */
  for (int32_t k = 0; k < length; ++k) printf(" %02X", frame[k]);
  printf("\n");
  return 0;
}
