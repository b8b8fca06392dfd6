#pragma once

// The message-box seam for tests: records every box and answers it from a queue of answers
// (Ok for an Ok box and Yes for a Yes/No box once the queue is empty), without showing anything.

#include "windows/message_box.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QWidget>

struct ShownMessageBox {
    QPointer<QWidget> parent;
    vantor::MessageBoxes::Icon icon;
    vantor::MessageBoxes::Buttons buttons;
    QString caption;
    QString text;
};

class RecordingMessageBoxes : public vantor::MessageBoxes {
public:
    Answer show(QWidget* parent, Icon icon, Buttons buttons, const QString& caption,
                const QString& text) override {
        shown.append({parent, icon, buttons, caption, text});
        if (!answers.isEmpty())
            return answers.dequeue();
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }

    QList<ShownMessageBox> shown;
    QQueue<Answer> answers;
};
