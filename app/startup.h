#pragma once

class App;
class Window1;
class Window_list;

// Start-up, in this order: file types and the pictures the windows draw, the
// application object with its version data and menu bar, the application's
// menu handlers, then the main window, then the event loop.
namespace quillet::startup {

int program_main(int argc, char **argv);
int run_application(App &app);
void init_sequence(App &app);
// Hands the stamp-kind pictures to the windows that draw them.
void install_window_pictures();
void create_app(App &app);
void install_app_menu_handlers(App &app);
void framework_init_done();
// Creates the main window on the application's platform and menu bar, ties
// it to the shell and opens it; a second call finds it open and does nothing.
void open_default_window();

// Ties a main window to the shell before it opens: the File menu's commands
// reach its handlers, the list of pieces' check mark follows its list window,
// and its closing ends the application.
void attach_main_window(App &app, Window1 &window);
// The Edit menu's EditListPieces check mark follows what the list window
// reports of itself.
void attach_list_window(Window_list &list);

} // namespace quillet::startup
