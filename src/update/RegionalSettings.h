#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace norvex {

// The user's regional date and time conventions, as far as the error log
// needs them. Read from the system locale at run time; tests set the fields.
struct RegionalSettings {
    QString shortDateFormat = QStringLiteral("yyyy/M/d");  // a QDate pattern
    QString timeSeparator = QStringLiteral(":");
    bool twelveHourClock = false;
    bool hourLeadingZero = false;
    QString amText = QStringLiteral("AM");
    QString pmText = QStringLiteral("PM");
    bool markerBeforeTime = false;  // "上午 9:05:03" rather than "9:05:03 AM"
    QLocale locale = QLocale::c();  // month and day names in the date pattern

    static RegionalSettings fromLocale(const QLocale& locale);
    static RegionalSettings system() { return fromLocale(QLocale::system()); }
};

// The date in the short date format, then, unless the moment is exactly
// midnight, a blank and the time (hour, minutes and seconds with the time
// separator; on a 12-hour clock the AM/PM marker on its side, with a blank).
QString formatLogDateTime(const QDateTime& moment, const RegionalSettings& settings);

}  // namespace norvex
