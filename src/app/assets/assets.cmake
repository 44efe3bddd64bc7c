# The App's own pictures, compiled into libApp.so under ":/assets/...".
qt_add_resources(App app_assets
    PREFIX "/assets"
    BASE ${CMAKE_CURRENT_LIST_DIR}
    FILES
        ${CMAKE_CURRENT_LIST_DIR}/images/bg-auth.jpg
        ${CMAKE_CURRENT_LIST_DIR}/images/brand/logo-white.png
        ${CMAKE_CURRENT_LIST_DIR}/images/nfc.gif)
