#pragma once

#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "client_ui.h"
#include "remote_vault.h"

// A test class of the client: one served vault for all its functions, and for each function a
// fresh client window, no trusted certificate and an empty local folder.
class ClientTestCase : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        vault_ = std::make_unique<RemoteVault>();
        prepareVault(*vault_);
    }
    void cleanupTestCase() { vault_.reset(); }
    void init() {
        ui_ = std::make_unique<ClientUi>();
        QSettings().clear();
        local_ = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        ui_.reset();
        local_.reset();
    }

  protected:
    // Adds what every function of the class expects to find in the vault.
    virtual void prepareVault(RemoteVault&) {}

    // Connects the window to the vault and logs in as username; false unless the browser came up.
    [[nodiscard]] bool enter(const QString& username) {
        return ui_->enter(vault_->address(), vault_->keyHex(), username,
                          QString::fromLatin1(RemoteVault::kPassword));
    }

    std::unique_ptr<RemoteVault> vault_;
    std::unique_ptr<ClientUi> ui_;
    std::unique_ptr<QTemporaryDir> local_;
};
