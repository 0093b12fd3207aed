#pragma once

#include <QMainWindow>
#include <QPointer>

namespace quillet {
class Platform;
}

// The main window: stamp data, settings, the stamp preview and the drop
// target for PDF files. One instance, created at start-up.
class Window1 : public QMainWindow
{
    Q_OBJECT

public:
    // The single instance; the first request creates and opens the window
    // with the application's platform.
    static Window1 *instance();

    explicit Window1(quillet::Platform &platform, QWidget *parent = nullptr);
    ~Window1() override;

    quillet::Platform &platform() const { return m_platform; }

    // Own properties, with their start values.
    double h_tampon = 0.0;
    bool fl_list_of_files = false;
    bool fl_delete_FXC = false;
    long long nb_cara_todel = 2;
    long long x_LTS = 200;
    long long y_LTS = 150;
    long long h_LTS = 500;
    bool fl_zero = false;

    void Layout();
    void Event_Open();
    void Event_Close();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    quillet::Platform &m_platform;
    static QPointer<Window1> s_instance;
};
