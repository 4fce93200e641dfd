/* Start-up seen from outside, without WebDriver: starts a program and waits
 * until the screen shows its page, i.e. until the pixel at (x, y) of the X
 * screen has the given colour; prints the milliseconds from just before the
 * start to that frame, and the wall-clock time of the start (milliseconds
 * since the Unix epoch, to line up with the program's own timeline), then
 * stops the program.
 *
 *   vantmoor_first_frame <x> <y> <rrggbb> <program> [arguments...]
 *
 * The screen is read every 2 ms, so the answer is late by at most that.
 * The program starts only once the pixel shows another colour (an earlier
 * window there is given 10 s to go), so the frame seen is its own; when the
 * colour stays, nothing starts and the exit code is 3. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static int close_to(unsigned long pixel, unsigned long wanted) {
  for (int shift = 0; shift < 24; shift += 8) {
    const long a = (long)((pixel >> shift) & 0xff);
    const long b = (long)((wanted >> shift) & 0xff);
    if (labs(a - b) > 4)
      return 0;
  }
  return 1;
}

/* The pixel at (x, y) of the screen, or -1 when it cannot be read. */
static long pixel_at(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return -1;
  const long pixel = (long)XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

static void pause_2ms(void) {
  const struct timespec pause = {0, 2000000};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <x> <y> <rrggbb> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  const int x = atoi(argv[1]);
  const int y = atoi(argv[2]);
  const unsigned long wanted = strtoul(argv[3], NULL, 16);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const double before = now_ms();
  long pixel = pixel_at(display, root, x, y);
  while (pixel >= 0 && close_to((unsigned long)pixel, wanted) && now_ms() - before < 10000) {
    pause_2ms();
    pixel = pixel_at(display, root, x, y);
  }
  if (pixel < 0) {
    fprintf(stderr, "cannot read the screen at (%d, %d)\n", x, y);
    XCloseDisplay(display);
    return 1;
  }
  if (close_to((unsigned long)pixel, wanted)) {
    fprintf(stderr,
            "the screen already shows #%06lx at (%d, %d) before %s starts, and still after 10 s: "
            "a frame there would not be its own; %s was not started\n",
            wanted, x, y, argv[4], argv[4]);
    XCloseDisplay(display);
    return 3;
  }
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  const double start = now_ms();
  const double start_wall = (double)wall.tv_sec * 1000.0 + (double)wall.tv_nsec / 1e6;
  pid_t child;
  if (posix_spawn(&child, argv[4], NULL, NULL, argv + 4, environ) != 0) {
    fprintf(stderr, "cannot start %s\n", argv[4]);
    return 1;
  }
  double seen = -1;
  while (now_ms() - start < 180000) {
    pixel = pixel_at(display, root, x, y);
    if (pixel >= 0 && close_to((unsigned long)pixel, wanted)) {
      seen = now_ms() - start;
      break;
    }
    pause_2ms();
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(display);
  if (seen < 0) {
    fprintf(stderr, "the page did not appear within 180 s\n");
    return 1;
  }
  printf("%.0f %.3f\n", seen, start_wall);
  return 0;
}
