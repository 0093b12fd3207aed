#pragma once

class App;

// Start-up, in this order: file types, the application object with its
// version data and menu bar, the application's menu handlers, then the main
// window, then the event loop.
namespace quillet::startup {

int program_main(int argc, char **argv);
int run_application(App &app);
void init_sequence(App &app);
void create_app(App &app);
void install_app_menu_handlers(App &app);
void framework_init_done();
void open_default_window();

} // namespace quillet::startup
