#pragma once

// The text a user sees on a named part of a window, whatever kind of control it is: label and
// button captions, group box and menu titles, menu item texts, a drop-down's current text, an
// edit's text, and "vt1#<column>" for a header caption of the tree view vt1.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>

inline QObject* partOf(QWidget* window, const QString& name) {
    return window->findChild<QObject*>(name.section(QLatin1Char('#'), 0, 0));
}

inline QString controlText(QWidget* window, const QString& name) {
    QObject* part = partOf(window, name);
    if (!part)
        return QStringLiteral("<no part named %1>").arg(name);
    if (auto* tree = qobject_cast<QTreeView*>(part))
        return tree->model()
            ->headerData(name.section(QLatin1Char('#'), 1).toInt(), Qt::Horizontal)
            .toString();
    if (auto* label = qobject_cast<QLabel*>(part))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(part))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(part))
        return group->title();
    if (auto* menu = qobject_cast<QMenu*>(part))
        return menu->title();
    if (auto* action = qobject_cast<QAction*>(part))
        return action->text();
    if (auto* box = qobject_cast<QComboBox*>(part))
        return box->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(part))
        return edit->text();
    return QStringLiteral("<%1 has no text>").arg(name);
}
