/* The start-up anchor of the window benchmark: a bare WebKitGTK window of the
 * launcher's size showing one static page, and nothing else.
 *
 *   vantmoor_bare_webkit_window [--automation] <page-uri>
 *
 * With --automation (as WebKitWebDriver starts a browser) a WebDriver session
 * may drive it. When VANTMOOR_TEST_STARTUP_TIMELINE names a file, it writes
 * the same start-up steps as the launcher's test build does (one line each:
 * the step and the wall-clock milliseconds), so that the benchmark prints
 * both timelines side by side. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static void mark_startup_step(const char* step) {
  const char* file = getenv("VANTMOOR_TEST_STARTUP_TIMELINE");
  if (!file || !*file)
    return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FILE* out = fopen(file, "a");
  if (!out)
    return;
  fprintf(out, "%s %lld.%03ld\n", step, (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000,
          (now.tv_nsec / 1000) % 1000);
  fclose(out);
}

static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  (void)web_view;
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED)
    mark_startup_step("page committed");
  else if (event == WEBKIT_LOAD_FINISHED)
    mark_startup_step("page loaded");
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)context;
  (void)data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  mark_startup_step("main");
  gtk_init(&argc, &argv);
  mark_startup_step("toolkit initialised");
  const gboolean automation = argc > 2 && strcmp(argv[1], "--automation") == 0;
  if (argc < 2) {
    g_printerr("usage: %s [--automation] <page-uri>\n", argv[0]);
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", automation, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  mark_startup_step("window created");
  webkit_web_view_load_uri(view, argv[argc - 1]);
  mark_startup_step("page requested");
  gtk_widget_show_all(window);
  mark_startup_step("window shown");
  gtk_main();
  return 0;
}
