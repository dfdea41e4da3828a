/*
 * Detects a lost display in two ways: by asking xcb for the connection's error state, and by
 * recognising Qt's own report in a message handler. The callback, the earlier handler and the
 * installed flag are shared by the whole process.
 */
#include "ui/qt/DisplayWatch.h"

#include <QGuiApplication>
#include <QString>
#include <QtGui/qguiapplication_platform.h>
#include <cstdio>

#include <xcb/xcb.h>

namespace display_watch {

namespace {

std::function<void()> g_onBreak;
QtMessageHandler g_before = nullptr;
bool g_installed = false;

void Hear(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_before)
        g_before(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // Qt's xcb platform says this, then calls exit(1); its Wayland platform says
    // the like before it ends the process.
    if (g_onBreak && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                      message.startsWith(QLatin1String("The Wayland connection broke")))) {
        // Runs a copy, because the callback may itself call OnQtReportsBreak and replace g_onBreak
        // while it is still running.
        const std::function<void()> onBreak = g_onBreak;
        onBreak();
    }
}

}  // namespace

bool ConnectionBroken()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
}

void OnQtReportsBreak(std::function<void()> onBreak)
{
    g_onBreak = std::move(onBreak);
    // A second callback only replaces the first. Hooking again would store Hear in g_before, and
    // each message would then recurse without end.
    if (g_onBreak && !g_installed) {
        g_before = qInstallMessageHandler(Hear);
        g_installed = true;
    } else if (!g_onBreak && g_installed) {
        qInstallMessageHandler(g_before);
        g_before = nullptr;
        g_installed = false;
    }
}

}  // namespace display_watch
