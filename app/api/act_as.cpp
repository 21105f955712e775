/*
 * Keeps the acting organisation and its request header in step: both are set or removed before
 * `changed` is emitted, so observers can send requests at once.
 */
#include "api/act_as.h"

#include "api/api_base.h"

ActAs& ActAs::instance() {
    static ActAs holder;
    return holder;
}

const std::optional<ActAs::Organisation>& ActAs::current() {
    return instance()._current;
}

void ActAs::enter(const QString& organisationId, const QString& organisationName) {
    ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), organisationId);
    instance()._current = Organisation{organisationId, organisationName};
    Q_EMIT instance().changed();
}

void ActAs::exit() {
    // Removed even if no organisation is held; `changed` then stays silent.
    ApiExtras::headers.remove(QStringLiteral("X-Act-As-Org"));
    if (!instance()._current)
        return;
    instance()._current.reset();
    Q_EMIT instance().changed();
}
