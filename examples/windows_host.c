/*
 * A small Windows host: loads Kavrel.dll at run time, lists its protocols
 * with their serial settings and shows the PELCO-D pan-left frame.
 *
 *   windows_host [path\to\Kavrel.dll]
 *
 * The exports use the C calling convention (__cdecl, KAVREL_CALL), not the
 * WINAPI one that GetProcAddress's FARPROC carries, so every export is called
 * through a pointer declared with KAVREL_CALL.
 */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kavrel.h"

typedef int32_t(KAVREL_CALL* protocol_num_fn)(void);
typedef int32_t(KAVREL_CALL* protocol_string_fn)(int32_t protocol, char* text);
typedef int32_t(KAVREL_CALL* command_fn)(int32_t protocol, int32_t address, int32_t param,
                                         uint8_t* frame, int32_t* length);

/* A generic function pointer, cast once more to the export's own type. */
typedef void (*export_fn)(void);

static export_fn resolve(HMODULE library, const char* name) {
  export_fn address = (export_fn)GetProcAddress(library, name);
  if (address == NULL) fprintf(stderr, "Kavrel.dll has no export %s\n", name);
  return address;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "Kavrel.dll";
  HMODULE library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return 1;
  }

  protocol_num_fn get_num = (protocol_num_fn)resolve(library, "GetProtocolNum");
  protocol_string_fn get_name = (protocol_string_fn)resolve(library, "GetProtocolName");
  protocol_string_fn get_format = (protocol_string_fn)resolve(library, "GetProtocolBRate");
  command_fn start_left = (command_fn)resolve(library, "YT_StartTurnLeft");
  if (get_num == NULL || get_name == NULL || get_format == NULL || start_left == NULL) {
    FreeLibrary(library);
    return 1;
  }

  int32_t count = get_num();
  int32_t pelco_d = -1;
  printf("%d protocols\n", (int)count);
  for (int32_t i = 0; i < count; ++i) {
    char name[KAVREL_MAX_NAME], format[KAVREL_MAX_FORMAT];
    if (get_name(i, name) != KAVREL_OK || get_format(i, format) != KAVREL_OK) {
      fprintf(stderr, "protocol %d unreadable\n", (int)i);
      FreeLibrary(library);
      return 1;
    }
    printf("%2d %-13s 9600%s\n", (int)i, name, format);
    if (strcmp(name, "PELCO-D") == 0) pelco_d = i;
  }

  uint8_t frame[KAVREL_MAX_FRAME];
  int32_t length = 0;
  int32_t rc = start_left(pelco_d, 0, 0x20, frame, &length);
  if (rc != KAVREL_OK) {
    fprintf(stderr, "PELCO-D pan left: result %d\n", (int)rc);
    FreeLibrary(library);
    return 1;
  }
  printf("PELCO-D camera 0 pan left:");
  for (int32_t k = 0; k < length; ++k) printf(" %02X", frame[k]);
  printf("\n");

  FreeLibrary(library);
  return 0;
}
