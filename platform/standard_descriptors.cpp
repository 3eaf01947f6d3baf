#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace novrek {

namespace {
// The standard descriptors that were closed at start-up, one bit each.
int g_closed_at_start = 0;
}  // namespace

bool WasClosedAtStart(int standard_descriptor) { return (g_closed_at_start >> standard_descriptor & 1) != 0; }

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    g_closed_at_start |= 1 << fd;
    // The lowest free number is this one, since the lower ones are open by now.
    int opened = ::open("/dev/null", O_RDWR);
    // Without /dev/null an output could take this number; better not to run at all.
    if (opened < 0) _exit(1);
    if (opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace novrek
