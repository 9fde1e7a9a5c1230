/*
 * A host program as a user of the library writes one, pointed at a simulated
 * camera: it opens the line, sends the frames the exports build and prints
 * what comes back.
 *
 *   camera_host DEVICE PROTOCOL CAMERA [REPLY_MS]
 *
 * Sends preset set 1, pan right, (300 ms) its stop, preset go 1 and switch 2
 * on; after each frame it waits up to REPLY_MS (default 100) for an answer
 * and prints "reply XX ..." for the bytes that came back. Operations the
 * protocol lacks are skipped.
 */
#define _DEFAULT_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "kavrel.h"

typedef int32_t (*command5)(int32_t, int32_t, int32_t, uint8_t*, int32_t*);

static int32_t find_protocol(const char* name) {
  char entry[KAVREL_MAX_NAME];
  for (int32_t i = 0; i < GetProtocolNum(); ++i) {
    if (GetProtocolName(i, entry) == KAVREL_OK && strcmp(entry, name) == 0) return i;
  }
  return -1;
}

static void pause_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static int reply_ms = 100;

/* Prints what the camera sent back: the first bytes within reply_ms, then
 * whatever follows them without a pause of 50 ms. */
static void print_reply(int fd) {
  uint8_t buffer[256];
  size_t got = 0;
  struct pollfd p = {fd, POLLIN, 0};
  while (got < sizeof buffer && poll(&p, 1, got == 0 ? reply_ms : 50) == 1) {
    ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  if (got == 0) return;
  printf("reply");
  for (size_t k = 0; k < got; ++k) printf(" %02X", buffer[k]);
  printf("\n");
}

static int send_op(int fd, const char* name, command5 op, int32_t protocol, int32_t camera,
                   int32_t param) {
  uint8_t frame[KAVREL_MAX_FRAME];
  int32_t length = 0;
  int32_t rc = op(protocol, camera, param, frame, &length);
  if (rc != KAVREL_OK && rc != KAVREL_OK_NOTE) {
    printf("skipped %s\n", name);
    return 0;
  }
  if (write(fd, frame, (size_t)length) != (ssize_t)length || tcdrain(fd) != 0) {
    fprintf(stderr, "camera_host: write: %s\n", strerror(errno));
    return -1;
  }
  printf("sent %s\n", name);
  fflush(stdout);
  print_reply(fd);
  fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: camera_host DEVICE PROTOCOL CAMERA [REPLY_MS]\n");
    return 2;
  }
  if (argc == 5) reply_ms = (int)strtol(argv[4], NULL, 10);
  int32_t protocol = find_protocol(argv[2]);
  int32_t camera = (int32_t)strtol(argv[3], NULL, 10);
  if (protocol < 0) {
    fprintf(stderr, "camera_host: no protocol %s\n", argv[2]);
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  struct termios tio;
  if (fd < 0 || tcgetattr(fd, &tio) != 0) {
    fprintf(stderr, "camera_host: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
    fprintf(stderr, "camera_host: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  int failed = send_op(fd, "SetPreset", SetPreset, protocol, camera, 1) ||
               send_op(fd, "YT_StartTurnRight", YT_StartTurnRight, protocol, camera, 0);
  if (!failed) pause_ms(300);
  failed = failed || send_op(fd, "YT_StopTurnRight", YT_StopTurnRight, protocol, camera, 0) ||
           send_op(fd, "GoToPreset", GoToPreset, protocol, camera, 1) ||
           send_op(fd, "SwitchOn", SwitchOn, protocol, camera, 2);
  close(fd);
  return failed ? 1 : 0;
}
