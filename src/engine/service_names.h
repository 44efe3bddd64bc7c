#pragma once

#include <QString>

// Names under which the host registers its native services, and the channels between the
// App and the native side.
namespace engine::services {

inline const QString kDatabase = QStringLiteral("korvana.docdb");
inline const QString kConnectivity = QStringLiteral("korvana.connectivity");
inline const QString kAuth = QStringLiteral("korvana.auth");
inline const QString kAppCore = QStringLiteral("korvana.core");
inline const QString kCardReader = QStringLiteral("korvana.pcsc");
inline const QString kUsb = QStringLiteral("korvana.usb");
inline const QString kFileOpener = QStringLiteral("korvana.open_file");
inline const QString kPaths = QStringLiteral("korvana.path_provider");
inline const QString kPrinting = QStringLiteral("korvana.printing");
inline const QString kWindowManager = QStringLiteral("korvana.window_manager");
inline const QString kKeyValue = QStringLiteral("korvana.kvstore");
inline const QString kNetwork = QStringLiteral("korvana.network");
// The channel to the club server, registered before the others on a desk joined to one.
inline const QString kServerChannel = QStringLiteral("korvana.server_channel");

inline const QString kUsbChannel = QStringLiteral("korvana/usb");

} // namespace engine::services
