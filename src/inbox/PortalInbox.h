// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IncomingTransfer.h"
#include "KeepAwake.h"
#include "PhotoStore.h"
#include "PortalSave.h"
#include "PortalProtocol.h"
#include "Scheduler.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QtQmlIntegration>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The file arriving from the Mac, as the incoming overlay shows it. Equal when all seven fields
// are: images by content (both null, or the same pixels), `done` including its unset state.
struct Arrival {
    Q_GADGET
    QML_VALUE_TYPE(arrival)
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QImage image MEMBER image)
    // The thumbnail's address for a QML Image; empty while there is none.
    Q_PROPERTY(double aspect MEMBER aspect)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(QVariant done READ doneValue)
    Q_PROPERTY(QString savedWhere READ savedWhereText)

public:
    QUuid id;
    QImage image; // null: no thumbnail
    double aspect = 1.0;
    QString name;
    double progress = 0.0;
    std::optional<bool> done; // unset while the file is arriving
    std::optional<portal::PortalSave::Place> savedWhere; // unset until kept


    QString idText() const { return PortalProtocol::uuidText(id); }
    QVariant doneValue() const { return done ? QVariant(*done) : QVariant(); }
    // "Fotos", "Archivos", or empty.
    QString savedWhereText() const { return savedWhere ? portal::PortalSave::placeWord(*savedWhere) : QString(); }
    friend bool operator==(const Arrival &, const Arrival &) = default;
};

// The last file from the Mac that was saved, for the home screen's banner.
struct SavedFile {
    Q_GADGET
    QML_VALUE_TYPE(savedFile)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString place READ placeText)
    Q_PROPERTY(QString id READ idText)

public:
    QString name;
    portal::PortalSave::Place place = portal::PortalSave::Place::documents;
    QUuid id;

    QString idText() const { return PortalProtocol::uuidText(id); }
    QString placeText() const { return portal::PortalSave::placeWord(place); }
    friend bool operator==(const SavedFile &, const SavedFile &) = default;
};

// The receiving end of transfers the Mac starts, one at a time: a new header replaces whatever was
// arriving. Incoming bytes go straight to a hidden partial file where the file will be kept (the
// library's or the documents folder, else the transfer folder); at the end it is kept by a rename
// where it can be, the Mac gets one acknowledgement and the arrival is cleared 2.4 s later. Main
// thread only.
class PortalInbox : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client owns the one inbox")
    // An Arrival, or null.
    Q_PROPERTY(QVariant current READ currentValue NOTIFY currentChanged)
    // A SavedFile, or null; never cleared.
    Q_PROPERTY(QVariant lastSaved READ lastSavedValue NOTIFY lastSavedChanged)

public:
    using Reply = std::function<void(const PortalProtocol::Ack &)>;

    static constexpr double clearDelay = 2.4;
    // Files in the transfer folder untouched for this long belong to no live transfer.
    static constexpr qint64 staleSeconds = 3600;

    // The scheduler must outlive the inbox. Creating the inbox removes stale transfer files.
    explicit PortalInbox(portal::Scheduler &scheduler = portal::Scheduler::instance(),
                         portal::PhotoStore &photos = portal::PhotoStore::instance(),
                         QObject *parent = nullptr);
    ~PortalInbox() override;

    // The photo library received pictures and videos go to.
    portal::PhotoStore &photos() const { return m_photos; }

    void handle(PortalProtocol::Kind kind, const QByteArray &data, const Reply &reply);
    // Frames are waiting for a thumbnail to be decoded: whoever feeds the inbox stops reading
    // until heldDrained(), so a peer cannot make the wait hold memory without end.
    bool holding() const { return !m_held.isEmpty(); }
    // The link the transfers came on is gone: the one arriving can never finish, so it ends
    // now as a failed arrival, with its temporary file removed and nothing sent.
    void linkLost();

    // Files being received have hidden names beginning with this, next to where they will be kept.
    static QString partialPrefix();
    // The file the arriving bytes go to; empty when none.
    QString partialFile() const { return m_incoming ? m_incoming->partialPath() : QString(); }

    const std::optional<Arrival> &current() const { return m_current; }
    const std::optional<SavedFile> &lastSaved() const { return m_lastSaved; }
    QVariant currentValue() const;
    QVariant lastSavedValue() const;

Q_SIGNALS:
    void currentChanged();
    void lastSavedChanged();
    // Everything held for a thumbnail has been handled; frames may come again.
    void heldDrained();

private:
    class Pause;
    struct PendingPause {
        std::coroutine_handle<> handle;
        portal::DelayedCall call;
    };

    void dispatch(PortalProtocol::Kind kind, const QByteArray &data, const Reply &reply);
    void receiveHeader(const QByteArray &data, const Reply &reply);
    void receiveThumb(const QByteArray &data);
    bool thumbnailMeansSomething() const;
    QCoro::Task<> decodeThumb(QByteArray data, QUuid id);
    // Larger than the arrival card is ever drawn, on any screen.
    static constexpr int thumbnailSide = 1024;
    void receiveChunk(const QByteArray &data);
    void receiveEnd(const Reply &reply);
    QCoro::Task<> finish(std::shared_ptr<portal::transfer::IncomingTransfer> incoming, std::optional<QString> path,
                         Reply reply, portal::KeepAwake::Hold awake);
    // Nothing came of the arriving transfer for a minute.
    void incomingStalled(const Reply &reply);
    void dropTempFile();
    // A frame that means nothing here, said once per connection however often it comes.
    void tellOnce(const QString &what);
    void markEnded(const QUuid &id, const std::optional<portal::PortalSave::Place> &place);
    QCoro::Task<> clearLater(QUuid id);

    void setCurrent(std::optional<Arrival> value);
    template <typename Change>
    void updateCurrent(Change change);
    void setLastSaved(SavedFile saved);

    void startPause(std::coroutine_handle<> handle, double seconds);
    void endPause(quint64 key);

    portal::Scheduler &m_scheduler;
    portal::PhotoStore &m_photos;

    std::optional<Arrival> m_current;
    std::optional<SavedFile> m_lastSaved;
    // The transfer arriving: its header, its partial file and the bytes counted.
    std::unique_ptr<portal::transfer::IncomingTransfer> m_incoming;
    // The phone stays awake from a header until its file is saved or the transfer is given up.
    portal::KeepAwake::Hold m_awake;

    // Finishing tasks outlive the messages that start them; they check this before touching the
    // inbox again, and the inbox wakes their pauses when it goes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::map<quint64, PendingPause> m_pauses;
    quint64 m_nextPause = 0;

    // Thumbnails being decoded, and the frames waiting for them (an end, and what follows it).
    struct HeldFrame {
        PortalProtocol::Kind kind;
        QByteArray data;
        Reply reply;
    };
    int m_decoding = 0;
    QList<HeldFrame> m_held;
    // A transfer has one thumbnail: the latest that came during a decode waits here, replacing
    // any earlier one, and is decoded next if its transfer is still arriving.
    std::optional<QByteArray> m_nextThumb;
    QUuid m_nextThumbFor;
    bool m_thumbTold = false; // the arriving transfer's thumbnail was logged

    QSet<QString> m_told; // what tellOnce said on this connection
};
