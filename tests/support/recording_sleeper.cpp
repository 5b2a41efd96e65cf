#include "support/recording_sleeper.h"

#include "data/db/local_database.h"

namespace bovira::test {

RecordingSleeper::RecordingSleeper()
{
    db::LocalDatabase::setSleeper([this](std::chrono::milliseconds duration) -> QCoro::Task<> {
        m_waits.append(int(duration.count()));
        co_return;
    });
}

RecordingSleeper::~RecordingSleeper()
{
    db::LocalDatabase::setSleeper({});
}

} // namespace bovira::test
