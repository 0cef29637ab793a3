// Watches what an X display shows, for the phone-to-screen delay benchmark
// (phone_latency.sh). Two commands:
//
//   screen_pixel find R G B TOLERANCE
//       One look at the whole screen: the largest solid block of pixels
//       within TOLERANCE of R G B in every channel (the longest run on a
//       row, grown up and down over whole rows of it), as
//       "box X Y WIDTH HEIGHT" (all 0 when no pixel matched).
//
//   screen_pixel watch X Y SECONDS
//       Reads the pixel at (X, Y) of the root window each time X DAMAGE
//       reports a change anywhere on the screen, and prints a line whenever
//       it turns white or stops being white, with the wall-clock time
//       (CLOCK_REALTIME, ms) at which it was read:
//         ready MS R G B        the pixel when the watch started
//         white MS R G B
//         other MS R G B
//       Ends after SECONDS, or on SIGTERM or SIGINT, with "end MS reads N".
//
// The root window's pixels are what the screen shows (no compositor on
// Xvfb), whichever program drew them. The damage region is emptied before
// the pixel is read, so a change that lands during the read raises a new
// report and is never lost.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// A white picture decodes to 255 (235 in limited range, scaled); the grey
// the phone shows decodes to about 128.
#define WHITE_MIN 200

static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

static double wall_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

static double monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The channel's 8 bits of a pixel value, whatever its mask (depth 24 or 32).
static int channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long value = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return (int)(value * 255 / max);
}

static void rgb(XImage *image, int x, int y, int out[3]) {
  unsigned long pixel = XGetPixel(image, x, y);
  out[0] = channel(pixel, image->red_mask);
  out[1] = channel(pixel, image->green_mask);
  out[2] = channel(pixel, image->blue_mask);
}

static int matches(XImage *image, int x, int y, const int want[3], int tolerance) {
  int c[3];
  rgb(image, x, y, c);
  return abs(c[0] - want[0]) <= tolerance && abs(c[1] - want[1]) <= tolerance && abs(c[2] - want[2]) <= tolerance;
}

static int row_matches(XImage *image, int y, int left, int right, const int want[3], int tolerance) {
  for (int x = left; x <= right; ++x) {
    if (!matches(image, x, y, want, tolerance)) return 0;
  }
  return 1;
}

// The solid block of the colour: the longest run of it on any row, grown up
// and down while whole rows of that run keep the colour. Other things of a
// similar colour elsewhere (a page's controls) stay out of it.
static int find(Display *display, const int want[3], int tolerance) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "screen_pixel: cannot read the screen\n");
    return 1;
  }
  int best_y = -1, best_left = 0, best_length = 0;
  for (int y = 0; y < attributes.height; ++y) {
    int run = 0;
    for (int x = 0; x < attributes.width; ++x) {
      run = matches(image, x, y, want, tolerance) ? run + 1 : 0;
      if (run > best_length) {
        best_length = run;
        best_left = x - run + 1;
        best_y = y;
      }
    }
  }
  int top = best_y, bottom = best_y;
  if (best_y >= 0) {
    const int right = best_left + best_length - 1;
    while (top > 0 && row_matches(image, top - 1, best_left, right, want, tolerance)) --top;
    while (bottom + 1 < attributes.height && row_matches(image, bottom + 1, best_left, right, want, tolerance)) ++bottom;
  }
  XDestroyImage(image);
  if (best_y < 0) {
    printf("box 0 0 0 0\n");
  } else {
    printf("box %d %d %d %d\n", best_left, top, best_length, bottom - top + 1);
  }
  return 0;
}

static int read_pixel(Display *display, int x, int y, int out[3]) {
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  rgb(image, 0, 0, out);
  XDestroyImage(image);
  return 1;
}

static int watch(Display *display, int x, int y, double seconds) {
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "screen_pixel: the display has no DAMAGE extension\n");
    return 1;
  }
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);

  int c[3];
  if (!read_pixel(display, x, y, c)) {
    fprintf(stderr, "screen_pixel: cannot read the pixel at %d,%d\n", x, y);
    return 1;
  }
  int white = c[0] >= WHITE_MIN && c[1] >= WHITE_MIN && c[2] >= WHITE_MIN;
  printf("ready %.3f %d %d %d\n", wall_ms(), c[0], c[1], c[2]);
  fflush(stdout);

  const double end = monotonic_ms() + seconds * 1000.0;
  long reads = 0;
  struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  while (!stop_requested) {
    int damaged = 0;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) damaged = 1;
    }
    if (damaged) {
      XDamageSubtract(display, damage, None, None);
      if (read_pixel(display, x, y, c)) {
        const double at = wall_ms();
        ++reads;
        const int now_white = c[0] >= WHITE_MIN && c[1] >= WHITE_MIN && c[2] >= WHITE_MIN;
        if (now_white != white) {
          white = now_white;
          printf("%s %.3f %d %d %d\n", white ? "white" : "other", at, c[0], c[1], c[2]);
          fflush(stdout);
        }
      }
      continue;  // more reports may have come in meanwhile
    }
    const double left = end - monotonic_ms();
    if (left <= 0) break;
    poll(&connection, 1, left < 100 ? (int)left + 1 : 100);
  }
  printf("end %.3f reads %ld\n", wall_ms(), reads);
  fflush(stdout);
  return 0;
}

int main(int argc, char **argv) {
  const int is_find = argc == 6 && strcmp(argv[1], "find") == 0;
  const int is_watch = argc == 5 && strcmp(argv[1], "watch") == 0 && atof(argv[4]) > 0;
  if (!is_find && !is_watch) {
    fprintf(stderr, "usage: screen_pixel find R G B TOLERANCE | screen_pixel watch X Y SECONDS\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "screen_pixel: cannot open the display\n");
    return 1;
  }
  struct sigaction action = {0};
  action.sa_handler = request_stop;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  int result;
  if (is_find) {
    int want[3] = {atoi(argv[2]), atoi(argv[3]), atoi(argv[4])};
    result = find(display, want, atoi(argv[5]));
  } else {
    result = watch(display, atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  }
  XCloseDisplay(display);
  return result;
}
