/*
 * Rethrows a captured exception to match it against each known error type in turn. It returns that
 * error's own message, the what() text of any other standard exception, or a fixed French
 * fallback.
 */
#include "utils/error_text.h"

#include <QDebug>

#include "engine/coded_error.h"
#include "models/document_fields.h"
#include "platform/auth/auth.h"
#include "platform/docdb/error.h"
#include "request/request.h"
#include "services/membre_carte_service.h"

QString errorText(std::exception_ptr error)
{
    try {
        // Rethrowing is how the type inside an exception_ptr is recovered. The handlers are tried
        // in order, so the specific types must stay above std::exception; any of them deriving
        // from it would otherwise be caught there first.
        std::rethrow_exception(error);
    } catch (const docdb::Error& e) {
        // What the library underneath said helps whoever reads the log, not the user.
        if (!e.detail().isEmpty())
            qWarning().noquote() << e.message() << u'(' + e.detail() + u')';
        return e.message();
    } catch (const auth::AuthException& e) {
        return e.message();
    } catch (const engine::CodedError& e) {
        return e.message();
    } catch (const DocumentTypeError& e) {
        return e.message();
    } catch (const MembreCarteException& e) {
        return e.message();
    } catch (const ApiException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Erreur inconnue");
}
