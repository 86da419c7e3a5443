# Build-time values. Every key, password and address that the program needs
# but does not read from its settings is set here and nowhere else; override
# with -D<NAME>=<value> when configuring.

# Encrypts the stored message key and the texts of the message store: 15 characters.
set(QUILLMAR_STORAGE_KEY "qM7#xR2!vL9@tB4" CACHE STRING "Key that protects stored secrets (15 characters)")
# The message key shared by every installation until the user sets one (32 to 47 bytes).
set(QUILLMAR_DEFAULT_MESSAGE_KEY "Quillmar-LAN-default-message-key" CACHE STRING "Default message key")
# Handed to every SQLite connection (the driver ignores both).
set(QUILLMAR_DB_USER "quillmar" CACHE STRING "SQLite connection user name")
set(QUILLMAR_DB_PASSWORD "quillmar-db" CACHE STRING "SQLite connection password")
# One byte that scrambles every datagram; all peers must agree on it.
set(QUILLMAR_SCRAMBLE_KEY "0x5A" CACHE STRING "Datagram scramble constant (one byte)")
# Update check. An empty base address turns the check off.
set(QUILLMAR_UPDATE_BASE_URL "https://update.quillmar.invalid" CACHE STRING "Update server base address, no trailing slash")
set(QUILLMAR_UPDATE_RELEASE_TYPE "release_windows" CACHE STRING "Release type that the update request names")
set(QUILLMAR_VERSION_CODE 2601008 CACHE STRING "Version code of this build")
set(QUILLMAR_VERSION_NAME "1.4" CACHE STRING "Version name of this build")

string(LENGTH "${QUILLMAR_STORAGE_KEY}" _qm_storage_key_len)
if(NOT _qm_storage_key_len EQUAL 15)
    message(FATAL_ERROR "QUILLMAR_STORAGE_KEY must be 15 characters")
endif()
