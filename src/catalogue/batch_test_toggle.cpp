/*
 * Runs the batch latency test from the main window: one button starts and stops the engine, which
 * reports its progress into the label and uses the window's own timer for sorting. The button
 * caption is both display and state, since a click chooses between start and stop by it. For that
 * reason stopping on connection also restores the caption, while stopping at close touches the
 * engine alone.
 */
#include "catalogue/batch_test_toggle.h"

#include "catalogue/line_tree_model.h"
#include "catalogue/line_tree_view.h"
#include "catalogue/probe_outcome.h"
#include "support/language.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace vantor {

BatchTestToggle::BatchTestToggle(const BatchTestViews& views, const Language& language,
                                 IcmpEcho& echo, BatchTestSettings settings, QObject* parent)
    : QObject(parent), m_views(views), m_language(language),
      m_engine(views.vt1->lines(), echo, settings, views.Timer1) {
    connect(&m_engine, &BatchTest::progressTextChanged, m_views.lbl_info, &QLabel::setText);
    // A header click sorts the tree and shows the progress.
    connect(m_views.vt1, &LineTreeView::headerClicked, &m_engine, &BatchTest::updateProgress);
}

QString BatchTestToggle::startCaption() const {
    return m_language.pick(QStringLiteral("Bat Speed"), QStringLiteral("批量测速"));
}

QString BatchTestToggle::stopCaption() const {
    return m_language.pick(QStringLiteral("Pause Speed"), QStringLiteral("暂停测速"));
}

void BatchTestToggle::btn_speedClick() {
    if (m_views.IPAddrTxt->currentText().trimmed().isEmpty()) {
        m_views.IPAddrTxt->setFocus();
        return;
    }
    m_views.sb001->clearMessage();
    if (m_views.btn_speed->text() != stopCaption()) {
        start();
    } else {
        stop();
        // The engine's stop() leaves the row order alone, so results that came in since the last
        // sort are put in place here.
        m_views.vt1->lines().resort();
    }
}

void BatchTestToggle::start() {
    LineTreeModel& lines = m_views.vt1->lines();
    // Lines keep the failure text of the language they were probed in; each is coloured grey.
    QStringList failures = lines.failureTexts();
    const QString failure = probeFailureText(m_language);
    // Added once per language: a second start in the same language finds the text already listed,
    // so the list does not grow with repeated runs.
    if (!failures.contains(failure))
        lines.setFailureTexts(failures << failure);
    m_engine.setFailureText(failure);
    m_engine.start(); // the delay column, ascending
    m_views.btn_speed->setText(stopCaption());
}

void BatchTestToggle::stop() {
    m_engine.stop();
    m_views.btn_speed->setText(startCaption());
}

void BatchTestToggle::stopWhenOnline() {
    stop();
}

void BatchTestToggle::stopAtClose() {
    m_engine.stop();
}

void BatchTestToggle::Timer1Timer() {
    m_engine.resortTick();
}

} // namespace vantor
