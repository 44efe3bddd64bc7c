/*
 * Serializes a role permission for storage and builds the query for the roles of one enterprise.
 */
#include "models/role_permission.h"

#include "models/model_support.h"

// updated_at is a server-timestamp value, so the stored time is filled in by the database on write
// rather than taken from this machine.
docdb::Map RolePermission::toJson() const
{
    return {
        { QStringLiteral("nom"), nom },
        { QStringLiteral("permissions"), permissionsAsArray() },
        { QStringLiteral("entreprise"), entrepriseWithTextId(entreprise) },
        { QStringLiteral("is_system"), isSystem },
        { QStringLiteral("search_terme"), modelsupport::searchTerms(nom) },
        { QStringLiteral("updated_at"), docdb::FieldValue::serverTimestamp() },
    };
}

// Filters on the nested field entreprise.id, so only roles whose stored entreprise map carries
// that exact id match.
docdb::Query RolePermission::forEntreprise(const QString& entrepriseId)
{
    return modelsupport::db()
        ->collection(kCollection)
        .where(QStringLiteral("entreprise.id"), docdb::Operator::Equal, entrepriseId);
}
