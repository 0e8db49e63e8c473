#pragma once

#include <QMessageBox>
#include <QString>

#include "client/client_app.h"
#include "scripted_file_picker.h"
#include "window_probe.h"

namespace client {
class FileListModel;
}

// Gives the process the client's names and points its settings (the trusted certificates) at a
// temporary folder, once, so that no test reads or writes the user's own; returns that folder.
QString useTemporarySettings();

// Background transfers on a busy machine.
inline constexpr int kTransferTimeoutMs = 30000;

// The client's window and application record with a scripted file picker, its settings in a
// temporary folder.
class ClientUi : public WindowProbe {
  public:
    ClientUi();
    // Ends the session in order: transfers first, then the connection, which the server closes.
    ~ClientUi();

    // Types into the connect screen and presses "Connect".
    void connectTo(const QString& address, const QString& key);
    // Types into the login screen and presses "Login".
    void logIn(const QString& username, const QString& password);
    // Connects to the tunnel at address and logs in; false unless the file browser came up.
    [[nodiscard]] bool enter(const QString& address, const QString& key, const QString& username,
                             const QString& password);

    // The visible information dialog's title and text ("title: text"), or a null string.
    [[nodiscard]] QString infoText() const;
    [[nodiscard]] bool closeInfo();
    // The visible Yes/No question, or a null string; answers it.
    [[nodiscard]] QString question() const;
    [[nodiscard]] bool answer(QMessageBox::StandardButton button);

    // The browser's list model, null while another screen is shown.
    [[nodiscard]] client::FileListModel* files() const;
    // Taps the row whose entry has this name; false when there is none.
    [[nodiscard]] bool tapRow(const QString& originalName);
    // Ticks the row whose entry has this name with the keyboard.
    [[nodiscard]] bool tickRow(const QString& originalName);
    // Triggers a toolbar action of the browser; false when it is not there.
    [[nodiscard]] bool trigger(const QString& actionName);
    // Drops the files and folders at paths on the window, as from a file manager.
    void dropOnWindow(const QStringList& paths);
    // Picks label in the visible level dialog (a null label keeps the preselection) and presses
    // its accept button; returns that button's text, or a null string when no such dialog shows.
    [[nodiscard]] QString chooseLevel(const QString& label = {});

    client::ClientWindow window;
    ScriptedFilePicker* picker;  // owned by app
    client::ClientApp app;

  private:
    [[nodiscard]] QModelIndex rowOf(const QString& originalName) const;
};
