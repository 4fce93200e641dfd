/* Watches every frame a program's window shows, from the moment the window
 * maps until a pixel of it shows a wanted colour (the page's first content),
 * and says whether any frame on the way was lighter than the page's
 * background:
 *
 *   vantmoor_window_frames <background rrggbb> <x> <y> <rrggbb> <program> [arguments...]
 *
 * (x, y) is relative to the window's top-left corner. A frame counts as
 * lighter than the background when more than 1 % of its pixels are clearly
 * lighter (luminance above the background's by more than 48 of 255): text on
 * the page's own loading screen stays far below that, a window painted in a
 * light theme colour is nearly all of it. The screen is read as fast as the X
 * server answers (through shared memory where it can), with no time limit
 * but the overall one: a slow machine gives fewer samples of a start that
 * lasts longer, and a light frame then stays on screen longer too, so no
 * verdict depends on the machine's speed. The program is stopped at the end.
 *
 * Prints one line of findings; exit code 0 when no frame was lighter, 1 when
 * one was, 2 when the window never mapped or never showed the colour within
 * VANTMOOR_WINDOW_FRAMES_TIMEOUT seconds (default 240), or on a usage error. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { MIN_WINDOW_SIDE = 200, LIGHTER_BY = 48 };

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static int luminance(unsigned long rgb) {
  const int r = (int)((rgb >> 16) & 0xff);
  const int g = (int)((rgb >> 8) & 0xff);
  const int b = (int)(rgb & 0xff);
  return (r * 299 + g * 587 + b * 114) / 1000;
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

/* XGetPixel costs a call per pixel; a 24-bit screen's 32-bit pixels are
 * read directly. */
static unsigned long pixel_at(XImage* image, int x, int y) {
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
      image->blue_mask == 0xff) {
    const unsigned char* p =
        (const unsigned char*)image->data + (long)y * image->bytes_per_line + (long)x * 4;
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16);
  }
  return XGetPixel(image, x, y) & 0xffffff;
}

/* A window that goes away between its event and our question is no error. */
static int ignore_x_errors(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;
}

/* A reader of one rectangle of the root window: through shared memory where
 * the server offers it (no copy through the socket, so more samples per
 * second), else by XGetImage. */
struct reader {
  Display* display;
  int shared;
  XShmSegmentInfo segment;
  XImage* image;
};

static void release_reader(struct reader* reader) {
  if (!reader->image)
    return;
  if (reader->shared) {
    XShmDetach(reader->display, &reader->segment);
    XSync(reader->display, False);
    XDestroyImage(reader->image);
    shmdt(reader->segment.shmaddr);
  } else {
    XDestroyImage(reader->image);
  }
  reader->image = NULL;
}

static XImage* read_rectangle(struct reader* reader, int left, int top, int width, int height) {
  Display* display = reader->display;
  const Window root = DefaultRootWindow(display);
  if (reader->shared) {
    if (reader->image && (reader->image->width != width || reader->image->height != height))
      release_reader(reader);
    if (!reader->image) {
      const int screen = DefaultScreen(display);
      XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                      (unsigned)DefaultDepth(display, screen), ZPixmap, NULL,
                                      &reader->segment, (unsigned)width, (unsigned)height);
      if (!image) {
        reader->shared = 0;
        return read_rectangle(reader, left, top, width, height);
      }
      /* Removed at once: the segment lives while it stays attached. */
      reader->segment.shmid =
          shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
      if (reader->segment.shmid < 0) {
        XDestroyImage(image);
        reader->shared = 0;
        return read_rectangle(reader, left, top, width, height);
      }
      reader->segment.shmaddr = image->data = shmat(reader->segment.shmid, NULL, 0);
      reader->segment.readOnly = False;
      const int attached =
          reader->segment.shmaddr != (char*)-1 && XShmAttach(display, &reader->segment);
      XSync(display, False);
      shmctl(reader->segment.shmid, IPC_RMID, NULL);
      if (!attached) {
        if (reader->segment.shmaddr != (char*)-1)
          shmdt(reader->segment.shmaddr);
        image->data = NULL;
        XDestroyImage(image);
        reader->shared = 0;
        return read_rectangle(reader, left, top, width, height);
      }
      reader->image = image;
    }
    return XShmGetImage(display, root, reader->image, left, top, AllPlanes) ? reader->image : NULL;
  }
  release_reader(reader);
  reader->image =
      XGetImage(display, root, left, top, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  return reader->image;
}

struct watched {
  Window id;
  int x, y, width, height;
};

/* The first top-level window of a useful size that maps (a program's helper
 * windows are override-redirect or tiny). */
static void follow_events(Display* display, struct watched* window) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && window->id == 0 && !event.xmap.override_redirect) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) &&
          attributes.width >= MIN_WINDOW_SIDE && attributes.height >= MIN_WINDOW_SIDE) {
        window->id = event.xmap.window;
        window->x = attributes.x;
        window->y = attributes.y;
        window->width = attributes.width;
        window->height = attributes.height;
      }
    } else if (event.type == ConfigureNotify && event.xconfigure.window == window->id) {
      window->x = event.xconfigure.x;
      window->y = event.xconfigure.y;
      window->width = event.xconfigure.width;
      window->height = event.xconfigure.height;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s <background rrggbb> <x> <y> <rrggbb> <program> [arguments...]\n",
            argv[0]);
    return 2;
  }
  const unsigned long background = strtoul(argv[1], NULL, 16);
  const int probe_x = atoi(argv[2]);
  const int probe_y = atoi(argv[3]);
  const unsigned long wanted = strtoul(argv[4], NULL, 16);
  const char* timeout_text = getenv("VANTMOOR_WINDOW_FRAMES_TIMEOUT");
  const double timeout_ms = (timeout_text ? atof(timeout_text) : 240.0) * 1000.0;
  const int light_level = luminance(background) + LIGHTER_BY;

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const Window root = DefaultRootWindow(display);
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = now_ms();
  pid_t child;
  if (posix_spawn(&child, argv[5], NULL, NULL, argv + 5, environ) != 0) {
    fprintf(stderr, "cannot start %s\n", argv[5]);
    return 2;
  }

  struct watched window = {0, 0, 0, 0, 0};
  struct reader reader = {display, XShmQueryExtension(display), {0, 0, NULL, False}, NULL};
  double mapped_at = -1;
  double shown_at = -1;
  long frames = 0;
  long light_frames = 0;
  double first_light_at = -1;
  long first_light_share = 0; /* light pixels per 10000 */
  unsigned long first_light_colour = 0;
  int exited = 0;
  while (now_ms() - start < timeout_ms) {
    follow_events(display, &window);
    if (window.id != 0 && mapped_at < 0)
      mapped_at = now_ms() - start;
    if (window.id == 0) {
      if (waitpid(child, NULL, WNOHANG) == child) {
        exited = 1;
        break;
      }
      const struct timespec pause = {0, 1000000};
      nanosleep(&pause, NULL);
      continue;
    }
    /* The part of the window on the screen, read from the root window so
     * that what is sampled is what the screen shows. */
    const int left = window.x < 0 ? 0 : window.x;
    const int top = window.y < 0 ? 0 : window.y;
    const int right =
        window.x + window.width > screen_width ? screen_width : window.x + window.width;
    const int bottom =
        window.y + window.height > screen_height ? screen_height : window.y + window.height;
    if (right <= left || bottom <= top)
      continue;
    XImage* image = read_rectangle(&reader, left, top, right - left, bottom - top);
    if (!image)
      continue;
    frames++;
    long light = 0;
    unsigned long a_light_colour = 0;
    for (int y = 0; y < image->height; y++) {
      for (int x = 0; x < image->width; x++) {
        const unsigned long pixel = pixel_at(image, x, y);
        if (luminance(pixel) > light_level) {
          light++;
          a_light_colour = pixel;
        }
      }
    }
    const long total = (long)image->width * image->height;
    const int px = window.x + probe_x - left;
    const int py = window.y + probe_y - top;
    const int shows = px >= 0 && py >= 0 && px < image->width && py < image->height &&
                      close_to(pixel_at(image, px, py), wanted);
    if (shows) {
      shown_at = now_ms() - start;
      break;
    }
    if (light * 100 > total) {
      if (light_frames == 0) {
        first_light_at = now_ms() - start;
        first_light_share = light * 10000 / total;
        first_light_colour = a_light_colour;
      }
      light_frames++;
    }
  }

  if (!exited) {
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
  }
  release_reader(&reader);
  XCloseDisplay(display);
  if (mapped_at < 0) {
    fprintf(stderr, "the window never mapped%s\n", exited ? " (the program ended)" : "");
    return 2;
  }
  if (shown_at < 0) {
    fprintf(stderr, "the window mapped at %.0f ms but never showed #%06lx at (%d, %d)\n", mapped_at,
            wanted, probe_x, probe_y);
    return 2;
  }
  printf("mapped at %.0f ms, content at %.0f ms, %ld frames sampled, %ld lighter than #%06lx",
         mapped_at, shown_at, frames, light_frames, background);
  if (light_frames > 0)
    printf(" (the first at %.0f ms: %ld.%02ld %% of the window light, e.g. #%06lx)", first_light_at,
           first_light_share / 100, first_light_share % 100, first_light_colour);
  printf("\n");
  return light_frames > 0 ? 1 : 0;
}
