#include "update/RegionalSettings.h"

#include <QRegularExpression>

namespace norvex {

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale) {
    RegionalSettings s;
    s.locale = locale;
    s.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    s.amText = locale.amText();
    s.pmText = locale.pmText();

    // The short time pattern, such as "HH:mm", "h:mm AP" or "AP h:mm", tells
    // the clock, the leading zero, the separator and the marker's side. Quoted
    // text in it (fr_CA's "HH 'h' mm") is a literal, no field: it goes first,
    // and a pattern with no separator left takes ":".
    QString time = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression kQuoted(QStringLiteral("'[^']*'?"));
    time.remove(kQuoted);
    qsizetype hour = time.indexOf(u'h');
    if (hour < 0) {
        hour = time.indexOf(u'H');
    }
    qsizetype marker = time.indexOf(u'a', 0, Qt::CaseInsensitive);
    if (hour >= 0) {
        const QChar letter = time[hour];
        qsizetype end = hour;
        while (end < time.size() && time[end] == letter) {
            ++end;
        }
        s.hourLeadingZero = end - hour >= 2;
        s.twelveHourClock = letter == u'h' && marker >= 0;
        qsizetype sepEnd = end;
        while (sepEnd < time.size() && !time[sepEnd].isLetter()) {
            ++sepEnd;
        }
        const QString sep = time.mid(end, sepEnd - end).trimmed();
        s.timeSeparator = sep.isEmpty() ? QStringLiteral(":") : sep;
        s.markerBeforeTime = marker >= 0 && marker < hour;
    }
    return s;
}

QString formatLogDateTime(const QDateTime& moment, const RegionalSettings& settings) {
    QString text = settings.locale.toString(moment.date(), settings.shortDateFormat);
    const QTime t = moment.time();
    if (t == QTime(0, 0)) {
        return text;
    }
    int hour = t.hour();
    if (settings.twelveHourClock) {
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    const auto twoDigits = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); };
    QString clock = (settings.hourLeadingZero ? twoDigits(hour) : QString::number(hour)) +
                    settings.timeSeparator + twoDigits(t.minute()) + settings.timeSeparator +
                    twoDigits(t.second());
    if (settings.twelveHourClock) {
        const QString& marker = t.hour() < 12 ? settings.amText : settings.pmText;
        clock = settings.markerBeforeTime ? marker + u' ' + clock : clock + u' ' + marker;
    }
    return text + u' ' + clock;
}

}  // namespace norvex
