// Runs the real start-up with one extra set-up hook that reports the windows as the shell made
// them and then destroys the windows named on the command line, in order, one per loop turn.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/run.hpp"
#include "shell/quit_signals_at_load.hpp"

using namespace vellora_launcher;

int main(int argc, char** argv) {
  std::vector<std::string> to_destroy(argv + 1, argv + argc);
  run_with([to_destroy](shell::Builder& b) {
    // Each window as the shell made it, before the set-up hook shows any of them.
    b.on_window_created([](shell::Application&, shell::Window& window) {
      auto* w = &window;
      {
        auto* gw = GTK_WINDOW(w->native_window());
        int dw = 0, dh = 0;
        gtk_window_get_default_size(gw, &dw, &dh);
        GdkRGBA bg;
        webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(w->native_web_view()), &bg);
        std::printf("WINDOW %s title=%s size=%dx%d resizable=%d closable=%d decorated=%d visible=%d bg=%.0f,%.0f,%.0f,%.0f\n",
                    w->label().c_str(), gtk_window_get_title(gw), dw, dh, gtk_window_get_resizable(gw),
                    gtk_window_get_deletable(gw), gtk_window_get_decorated(gw), w->is_visible(), bg.red * 255,
                    bg.green * 255, bg.blue * 255, bg.alpha * 255);
      }
      std::fflush(stdout);
    });
    b.setup([to_destroy](shell::Application& app) -> vellora::Result<void> {
      for (const auto& label : to_destroy) {
        shell::Application::run_on_main([&app, label] {
          if (auto* w = app.get_window(label)) {
            std::printf("DESTROY %s\n", label.c_str());
            std::fflush(stdout);
            gtk_widget_destroy(GTK_WIDGET(w->native_window()));
          }
        });
      }
      return vellora::Ok();
    });
  });
}
