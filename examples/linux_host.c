/*
 * A small Linux host: pans a camera left for a moment and stops it.
 *
 *   linux_host [-p protocol] [-a camera] [-s speed] [-b baud] [-t ms] [device]
 *
 * With a serial device (/dev/ttyUSB0, /dev/ttyS0, ...) it sets the line to the
 * baud rate and the protocol's serial format (",n,8,1" is 8N1), writes the
 * pan-left frame, waits, and writes the stop frame. Without one it prints both
 * frames as hexadecimal bytes. Defaults: PELCO-D, camera 0, speed 32, 9600
 * baud, 500 ms.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "kavrel.h"

struct line_setting {
  long baud;
  char parity; /* 'n', 'e' or 'o' */
  int data_bits;
  int stop_bits;
};

/* The catalogue index of a protocol name, or -1. */
static int32_t find_protocol(const char* name) {
  char entry[KAVREL_MAX_NAME];
  for (int32_t i = 0; i < GetProtocolNum(); ++i) {
    if (GetProtocolName(i, entry) == KAVREL_OK && strcmp(entry, name) == 0) return i;
  }
  return -1;
}

/* Reads a serial format string such as ",n,8,1" (what follows the baud rate
 * in a line setting). */
static int parse_format(const char* format, struct line_setting* line) {
  char parity = 0;
  int data = 0, stop = 0;
  if (sscanf(format, ",%c,%d,%d", &parity, &data, &stop) != 3) return -1;
  if (parity != 'n' && parity != 'e' && parity != 'o') return -1;
  if (data < 5 || data > 8 || stop < 1 || stop > 2) return -1;
  line->parity = parity;
  line->data_bits = data;
  line->stop_bits = stop;
  return 0;
}

static int baud_constant(long baud, speed_t* speed) {
  static const struct {
    long baud;
    speed_t speed;
  } rates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
               {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
    if (rates[i].baud == baud) {
      *speed = rates[i].speed;
      return 0;
    }
  }
  return -1;
}

/* Raw line: no echo, no line editing, no signals, no translation of bytes in
 * either direction, the given character size, parity and stop bits. */
static int configure(int fd, const struct line_setting* line) {
  static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  struct termios tio;
  speed_t speed;
  if (baud_constant(line->baud, &speed) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (tcgetattr(fd, &tio) != 0) return -1;
  tio.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~(tcflag_t)OPOST;
  tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= sizes[line->data_bits - 5] | CREAD | CLOCAL;
  if (line->parity != 'n') tio.c_cflag |= PARENB;
  if (line->parity == 'o') tio.c_cflag |= PARODD;
  if (line->stop_bits == 2) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return -1;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return -1;
  return tcflush(fd, TCIOFLUSH);
}

/* Writes all of a frame and waits until it has left the port. */
static int send_frame(int fd, const uint8_t* frame, int32_t length) {
  size_t done = 0, total = (size_t)length;
  while (done < total) {
    ssize_t n = write(fd, frame + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += (size_t)n;
  }
  return tcdrain(fd);
}

static void print_frame(const char* label, const uint8_t* frame, int32_t length) {
  printf("%s", label);
  for (int32_t k = 0; k < length; ++k) printf(" %02X", frame[k]);
  printf("\n");
}

static void pause_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static int usage(const char* program) {
  fprintf(stderr, "usage: %s [-p protocol] [-a camera] [-s speed] [-b baud] [-t ms] [device]\n",
          program);
  return 2;
}

int main(int argc, char** argv) {
  const char* protocol_name = "PELCO-D";
  long camera = 0, speed = 32, hold_ms = 500;
  struct line_setting line = {9600, 'n', 8, 1};
  int option;
  while ((option = getopt(argc, argv, "p:a:s:b:t:")) != -1) {
    char* end = NULL;
    long value = 0;
    if (option != 'p') {
      errno = 0;
      value = strtol(optarg, &end, 0);
      if (errno != 0 || end == optarg || *end != '\0' || value < 0) return usage(argv[0]);
    }
    switch (option) {
      case 'p':
        protocol_name = optarg;
        break;
      case 'a':
        camera = value;
        break;
      case 's':
        speed = value;
        break;
      case 'b':
        line.baud = value;
        break;
      case 't':
        hold_ms = value;
        break;
      default:
        return usage(argv[0]);
    }
  }
  if (argc - optind > 1) return usage(argv[0]);
  const char* device = optind < argc ? argv[optind] : NULL;

  int32_t protocol = find_protocol(protocol_name);
  if (protocol < 0) {
    fprintf(stderr, "%s: no protocol named \"%s\"\n", argv[0], protocol_name);
    return 1;
  }
  char format[KAVREL_MAX_FORMAT];
  if (GetProtocolBRate(protocol, format) != KAVREL_OK || parse_format(format, &line) != 0) {
    fprintf(stderr, "%s: unreadable serial format for %s\n", argv[0], protocol_name);
    return 1;
  }

  uint8_t start[KAVREL_MAX_FRAME], stop[KAVREL_MAX_FRAME];
  int32_t start_length = 0, stop_length = 0;
  int32_t rc = YT_StartTurnLeft(protocol, (int32_t)camera, (int32_t)speed, start, &start_length);
  if (rc == KAVREL_OK || rc == KAVREL_OK_NOTE) {
    rc = YT_StopTurnLeft(protocol, (int32_t)camera, (int32_t)speed, stop, &stop_length);
  }
  if (rc != KAVREL_OK && rc != KAVREL_OK_NOTE) {
    fprintf(stderr, "%s: %s gives no pan-left frame (result %d)\n", argv[0], protocol_name,
            (int)rc);
    return 1;
  }

  if (device == NULL) {
    printf("%s (%d) %ld%s camera %ld\n", protocol_name, (int)protocol, line.baud, format, camera);
    print_frame("pan left:", start, start_length);
    print_frame("stop:    ", stop, stop_length);
    return 0;
  }

  /* O_NOCTTY: the port must not become this process's controlling terminal.
   * O_NONBLOCK only for the open, which may otherwise wait for carrier. */
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], device, strerror(errno));
    return 1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || configure(fd, &line) != 0) {
    fprintf(stderr, "%s: %s: cannot set %ld%s: %s\n", argv[0], device, line.baud, format,
            strerror(errno));
    close(fd);
    return 1;
  }
  int failed = send_frame(fd, start, start_length) != 0;
  if (!failed) {
    pause_ms(hold_ms);
    failed = send_frame(fd, stop, stop_length) != 0;
  }
  if (failed) fprintf(stderr, "%s: %s: %s\n", argv[0], device, strerror(errno));
  if (close(fd) != 0 && !failed) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], device, strerror(errno));
    failed = 1;
  }
  if (!failed) {
    printf("sent %d + %d bytes of %s to %s at %ld%s\n", (int)start_length, (int)stop_length,
           protocol_name, device, line.baud, format);
  }
  return failed ? 1 : 0;
}
