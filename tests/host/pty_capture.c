/*
 * Runs a host program against a pseudo-terminal and reports what reached the
 * other end, as a serial device would have received it.
 *
 *   pty_capture PROGRAM [ARG...]     (the argument @TTY@ names the terminal)
 *
 * Prints the program's exit status, the line setting it left on the terminal
 * (for example "9600 8N1 raw") and every byte that came out, in hexadecimal.
 */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static long baud_of(speed_t speed) {
  static const struct {
    speed_t speed;
    long baud;
  } rates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
               {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
    if (rates[i].speed == speed) return rates[i].baud;
  }
  return -1;
}

static int data_bits_of(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("posix_openpt");
    return 2;
  }
  const char* tty = ptsname(master);
  if (tty == NULL) {
    perror("ptsname");
    return 2;
  }
  /* Held open here too, so that the terminal keeps its setting and its
   * bytes after the program closes it. */
  int slave = open(tty, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    perror(tty);
    return 2;
  }

  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    for (int i = 2; i < argc; ++i) {
      if (strcmp(argv[i], "@TTY@") == 0) argv[i] = (char*)tty;
    }
    close(master);
    close(slave);
    execv(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }

  /* Drain the terminal while the program runs: a full buffer would stall it. */
  unsigned char bytes[4096];
  size_t count = 0;
  int status = 0;
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
      ssize_t n = read(master, bytes + count, sizeof bytes - count);
      if (n > 0) count += (size_t)n;
      if (count == sizeof bytes) break;
      continue;
    }
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      /* One last look for bytes written just before the exit. */
      struct pollfd last = {master, POLLIN, 0};
      while (count < sizeof bytes && poll(&last, 1, 50) > 0 && (last.revents & POLLIN)) {
        ssize_t n = read(master, bytes + count, sizeof bytes - count);
        if (n <= 0) break;
        count += (size_t)n;
      }
      break;
    }
    if (done < 0 && errno != EINTR) {
      perror("waitpid");
      return 2;
    }
  }

  struct termios tio;
  if (tcgetattr(slave, &tio) != 0) {
    perror("tcgetattr");
    return 2;
  }
  const char parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  const int raw = !(tio.c_oflag & OPOST) && !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
                  !(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  printf("line %ld %d%c%d %s\n", baud_of(cfgetospeed(&tio)), data_bits_of(tio.c_cflag), parity,
         (tio.c_cflag & CSTOPB) ? 2 : 1, raw ? "raw" : "cooked");
  printf("bytes");
  for (size_t i = 0; i < count; ++i) printf(" %02X", bytes[i]);
  printf("\n");
  return 0;
}
