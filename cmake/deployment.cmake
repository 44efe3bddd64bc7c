# Deployment settings, fixed at build time and compiled into the App through a generated header.
# The default build points at the embedded deployment on this machine.
set(KORVANA_DEPLOYMENT_NAME "Korvana" CACHE STRING "Name of the deployment shown to users")
set(KORVANA_EMAIL_DOMAIN "korvana.local" CACHE STRING "Domain appended to telephone numbers to form sign-in addresses")
set(KORVANA_API_BASE_URL "https://api.korvana.local/" CACHE STRING "Base address of the account HTTP API")
# The two account APIs (their paths end in /api/); by default both are answered by the embedded API.
set(KORVANA_WEB_API_BASE_URL "${KORVANA_API_BASE_URL}api/" CACHE STRING "Base address of the web API (account removal)")
set(KORVANA_FUNCTIONS_API_BASE_URL "${KORVANA_API_BASE_URL}api/" CACHE STRING
    "Base address of the functions API (status, password reset, account removal)")
set(KORVANA_API_KEY "embedded" CACHE STRING "Client option: API key")
set(KORVANA_APP_ID "korvana-embedded" CACHE STRING "Client option: application id")
set(KORVANA_SENDER_ID "0" CACHE STRING "Client option: sender id")
set(KORVANA_PROJECT_ID "korvana" CACHE STRING "Client option: project id")
set(KORVANA_DATABASE_URL "" CACHE STRING "Client option: database address")
set(KORVANA_STORAGE_BUCKET "" CACHE STRING "Client option: storage bucket")
set(KORVANA_BUNDLE_ID "local.korvana" CACHE STRING "Client option: bundle id")
# The member record is written to MIFARE Classic cards with this key A (sector 1); the default is the
# card makers' factory transport key. Twelve hexadecimal digits.
set(KORVANA_MIFARE_KEY_A "FFFFFFFFFFFF" CACHE STRING "Key A of sector 1 of the club's MIFARE Classic cards")
if(NOT KORVANA_MIFARE_KEY_A MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "KORVANA_MIFARE_KEY_A must be 12 hexadecimal digits")
endif()
string(LENGTH "${KORVANA_MIFARE_KEY_A}" _korvana_key_length)
if(NOT _korvana_key_length EQUAL 12)
    message(FATAL_ERROR "KORVANA_MIFARE_KEY_A must be 12 hexadecimal digits")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/deployment_settings.h @ONLY)
add_library(deployment_settings INTERFACE)
target_include_directories(deployment_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
