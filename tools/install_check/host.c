/* A C host of the installed libraries: calls every entry point of
 * Barrowlift, Cairnlift and PellucorSys in a way that changes nothing (no
 * file exists, no service manager is on the PATH) and prints each result.
 * Built against the installed tree by install_check.cmake. */
#include <barrowlift.h>
#include <cairnlift.h>
#include <pellucor_sys.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* A short string: a length byte, then the text. */
static const unsigned char* Short(unsigned char* buffer, const char* text) {
  size_t n = strlen(text);
  buffer[0] = (unsigned char)n;
  memcpy(buffer + 1, text, n);
  return buffer;
}

int main(void) {
  unsigned char name[256], empty[256], source[256];
  uint8_t ok = 7;
  unsigned char cairn_ok = 7;
  char path[16] = "unchanged";
  Short(name, "no-such-file.RMWT");

  Barrowlift140(140, 130, name, &ok);
  printf("Barrowlift140 %d\n", ok);
  ok = 7;
  UpgradeJgwj(name, &ok);
  printf("UpgradeJgwj %d\n", ok);
  ok = 7;
  UpgradeClk(1, name, &ok); /* any flag but 0 leaves the result byte */
  printf("UpgradeClk %d\n", ok);
  UpgradeFile16(Short(empty, ""), Short(source, "10.00"),
                Short(name, "no-such-file.VHM"), &cairn_ok);
  printf("UpgradeFile16 %d\n", cairn_ok);

  printf("ServiceExists %d\n", ServiceExists("bl-install-check"));
  printf("GetServiceState %s\n",
         GetServiceState("bl-install-check") == PELLUCOR_SERVICE_UNKNOWN
             ? "unknown"
             : "known");
  printf("GetServiceBinaryPath %d\n",
         (int)GetServiceBinaryPath("bl-install-check", path, sizeof path));
  printf("InstallService %d\n",
         InstallService("bl-install-check", "check", "/bin/true"));
  printf("UninstallService %d\n", UninstallService("bl-install-check"));
  printf("StartServiceByName %d\n", StartServiceByName("bl-install-check"));
  printf("StopServiceByName %d\n", StopServiceByName("bl-install-check"));
  printf("RestartServiceByName %d\n", RestartServiceByName("bl-install-check"));
  printf("AppMessageBox %d\n",
         (int)AppMessageBox("text", PELLUCOR_MB_OKCANCEL));
  return 0;
}
