#include "client/admin_screen.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "client/client_app.h"
#include "client/file_browser.h"
#include "protocol/tunnel_client.h"
#include "ui_common/level_select.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/theme.h"
#include "ui_common/typed_secret.h"

namespace client {

namespace {

// The screen and its state: the users of the last listing and the form.
class AdminScreen final : public QWidget {
  public:
    explicit AdminScreen(ClientApp& app) : app_(app) {
        setObjectName(QStringLiteral("adminScreen"));
        QPushButton* back =
            ui::namedButton(QStringLiteral("backToFilesButton"), QStringLiteral("Back to Files"));
        back->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
        connect(back, &QPushButton::clicked, this, [this] { showFiles(app_); });

        list_->setObjectName(QStringLiteral("userList"));
        list_->setAccessibleName(QStringLiteral("Users"));
        list_->setSpacing(3);
        connect(list_, &QListWidget::currentRowChanged, this, &AdminScreen::fillForm);

        auto* splitter = new QSplitter(Qt::Horizontal);
        splitter->setChildrenCollapsible(false);
        splitter->addWidget(list_);
        splitter->addWidget(makeForm());
        splitter->setStretchFactor(0, 2);
        splitter->setStretchFactor(1, 3);
        splitter->setSizes({2000, 3000});

        QPushButton* logOut =
            ui::namedButton(QStringLiteral("logOutButton"), QStringLiteral("Log Out"));
        logOut->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));
        connect(logOut, &QPushButton::clicked, this, [this] { app_.logOutByRequest(); });

        auto* top = new QHBoxLayout;
        top->addWidget(back);
        top->addStretch();
        top->addWidget(logOut);
        auto* box = new QVBoxLayout(this);
        box->addLayout(top);
        box->addWidget(splitter);

        loadUsers();
    }

  private:
    // Builds the right-hand side from the field widgets, which already exist as members. Adding
    // them to the layout makes the returned widget their parent, and the splitter then takes that
    // widget over.
    QWidget* makeForm() {
        QLabel* heading = ui::boldLabel(QStringLiteral("User Details"), 2);
        heading->setAlignment(Qt::AlignCenter);
        password_->setEchoMode(QLineEdit::Password);
        role_->setObjectName(QStringLiteral("roleSelect"));
        role_->setAccessibleName(QStringLiteral("Role"));
        role_->setPlaceholderText(QStringLiteral("(Select one)"));
        role_->addItems({QStringLiteral("admin"), QStringLiteral("viewer")});
        // A new form starts as a viewer, so a user created without a look at the role does not
        // become an administrator.
        role_->setCurrentText(QStringLiteral("viewer"));
        level_->setObjectName(QStringLiteral("levelSelect"));
        level_->setAccessibleName(QStringLiteral("Access level"));

        QPushButton* save =
            ui::namedButton(QStringLiteral("saveUserButton"), QStringLiteral("Save / Create"));
        save->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton));
        QPushButton* reset = ui::namedButton(QStringLiteral("resetPasswordButton"),
                                             QStringLiteral("Reset Password"));
        ui::setImportance(*reset, ui::Importance::Warning);
        QPushButton* remove =
            ui::namedButton(QStringLiteral("deleteUserButton"), QStringLiteral("Delete User"));
        ui::setImportance(*remove, ui::Importance::Danger);
        connect(save, &QPushButton::clicked, this, &AdminScreen::save);
        connect(reset, &QPushButton::clicked, this, &AdminScreen::resetPassword);
        connect(remove, &QPushButton::clicked, this, &AdminScreen::deleteUser);

        auto* form = new QWidget;
        auto* box = new QVBoxLayout(form);
        box->setContentsMargins(16, 8, 16, 8);
        box->setSpacing(10);
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 heading, name_, password_, role_, level_, ui::separator(), save, reset, remove}) {
            box->addWidget(widget);
        }
        box->addStretch();
        return form;
    }

    // Lists the users again; a failure keeps the entries shown and is reported.
    bool loadUsers() {
        auto users = app_.exchangeNow([](ark::TunnelClient& tunnel) { return tunnel.listUsers(); });
        if (!users) {
            ui::showError(&app_.Window, QString::fromStdString(users.error().message));
            return false;
        }
        // Replaced only after a successful answer, together with the rows below, so that row n
        // stays the user at index n.
        users_ = std::move(*users);
        // Clearing and refilling would otherwise report row changes and make fillForm overwrite
        // what the form holds.
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (const ark::User& user : users_) list_->addItem(QString::fromStdString(user.Username));
        return true;
    }

    void fillForm(int row) {
        // Qt reports row -1 when no row is current; the form then keeps its content.
        if (row < 0 || std::size_t(row) >= users_.size()) return;
        const ark::User& user = users_[std::size_t(row)];
        name_->setText(QString::fromStdString(user.Username));
        // findText returns -1 for a role the box does not offer.
        const int role = role_->findText(QString::fromStdString(user.Role));
        if (role >= 0) role_->setCurrentIndex(role);
        // A password left over from another user would turn the next save from an update into a
        // creation.
        password_->clear();
        ui::chooseLevel(*level_, user.AccessLevel);
    }

    // Runs one administrator command; true when the server confirmed it, else the error is shown.
    template <class Command>
    bool confirmed(Command command) {
        // The command runs within this call, which is why callers can pass lambdas that capture
        // their locals by reference.
        const ark::Status done = app_.exchangeNow(command);
        if (!done) ui::showError(&app_.Window, QString::fromStdString(done.error().message));
        return done.has_value();
    }

    // Sends the form as one command, then lists the users again so that a new one appears. An
    // empty name is ignored without a message.
    void save() {
        const std::string name = name_->text().toStdString();
        if (name.empty()) return;
        // With no role selected the box shows its placeholder, and the role is sent as an empty
        // string.
        const std::string role =
            role_->currentIndex() < 0 ? "" : role_->currentText().toStdString();
        const std::int64_t level = ui::chosenLevel(*level_);
        const ark::SecretBytes password = ui::utf8Secret(password_->text());
        // A typed password creates the user (also under a name that exists); none updates.
        const bool saved = confirmed([&](ark::TunnelClient& tunnel) {
            return password.empty() ? tunnel.updateUser(name, role, level)
                                    : tunnel.addUser(name, ui::asText(password), role, level);
        });
        if (!saved) return;
        // The list's signals are blocked during the reload, so the form still shows the saved user
        // afterwards.
        loadUsers();
        ui::showInfo(&app_.Window, QStringLiteral("Saved"),
                     QStringLiteral("User saved successfully."));
    }

    // Sends only the name and the new password; the role and level in the form are not part of the
    // command. The list is not reloaded, as it shows nothing but names.
    void resetPassword() {
        if (password_->text().isEmpty()) {
            ui::showError(&app_.Window, QStringLiteral("Enter new password first"));
            return;
        }
        const std::string name = name_->text().toStdString();
        const ark::SecretBytes password = ui::utf8Secret(password_->text());
        if (!confirmed([&](ark::TunnelClient& tunnel) {
                return tunnel.resetPassword(name, ui::asText(password));
            })) {
            return;
        }
        ui::showInfo(&app_.Window, QStringLiteral("Sent"), QStringLiteral("Reset command sent."));
    }

    // Asks first and deletes in the callback, which runs only on a yes.
    void deleteUser() {
        const QString name = name_->text();
        ui::askConfirmation(&app_.Window, QStringLiteral("Delete?"),
                            QStringLiteral("Delete user %1?").arg(name),
                            [this, self = QPointer(this), name = name.toStdString()] {
                                if (!self || !confirmed([&](ark::TunnelClient& tunnel) {
                                        return tunnel.deleteUser(name);
                                    })) {
                                    return;
                                }
                                loadUsers();
                                // The reload leaves the form alone, so the deleted user's name has
                                // to be removed from it here.
                                name_->clear();
                                ui::showInfo(&app_.Window, QStringLiteral("Sent"),
                                             QStringLiteral("Delete command sent."));
                            });
    }

    ClientApp& app_;
    // In the order of the list's rows; fillForm uses the row number as index.
    std::vector<ark::User> users_;
    // The widgets are created without a parent and get one when the constructor and makeForm place
    // them in the splitter and the layout.
    QListWidget* list_ = new QListWidget;
    QLineEdit* name_ = ui::namedEntry(QStringLiteral("userName"), QStringLiteral("Username"));
    QLineEdit* password_ =
        ui::namedEntry(QStringLiteral("userPassword"), QStringLiteral("Password (for new/reset)"));
    QComboBox* role_ = new QComboBox;
    QComboBox* level_ = ui::levelComboBox();
};

}  // namespace

void showAdmin(ClientApp& app) {
    auto* screen = new AdminScreen(app);
    // Loading the users can meet a lost connection, which shows the connect screen instead.
    if (!app.isConnected()) {
        // The screen has no parent yet, so nothing else would delete it. Setting it as content
        // here would cover the connect screen.
        delete screen;
        return;
    }
    app.Window.setContent(screen);
}

}  // namespace client
