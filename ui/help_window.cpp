/*
 * Shows the help text in a single window that is built on first use and reused while it is open.
 * MakeWindow creates the window and sets browser; OpenHelp then loads the topic and brings the
 * window to the front.
 */
#include "ui/help_window.h"

#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Becomes null by itself when the window is deleted, after closing or with its owner. browser does
// not, so it may be used only while window is set.
QPointer<QWidget> window;
QTextBrowser* browser = nullptr;

QWidget* MakeWindow(QWidget* owner) {
    auto* w = new QWidget(owner, Qt::Window);
    w->setObjectName(QStringLiteral("help"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("LODAN Help"));
    auto* layout = new QVBoxLayout(w);
    auto* buttons = new QHBoxLayout;
    auto* contents = new QPushButton(QStringLiteral("&Contents"), w);
    auto* back = new QPushButton(QStringLiteral("&Back"), w);
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    browser = new QTextBrowser(w);
    browser->setOpenExternalLinks(false);
    layout->addWidget(browser);
    QObject::connect(contents, &QPushButton::clicked, browser,
                     [] { browser->setSource(QUrl(QStringLiteral("qrc:/lodan/help.html#index"))); });
    QObject::connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
    QObject::connect(browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    w->resize(560, 480);
    return w;
}

} // namespace

void OpenHelp(QWidget* owner, const QString& topic) {
    if (!window) window = MakeWindow(owner);
    browser->setSource(QUrl(QStringLiteral("qrc:/lodan/help.html#") + topic));
    window->show();
    // Needed when the window is already open behind others.
    window->raise();
    window->activateWindow();
}

// Null again once a closed window has been deleted.
QWidget* HelpWindow() { return window; }
