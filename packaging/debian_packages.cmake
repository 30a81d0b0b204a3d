# Two Debian packages from the install components (`cpack -G DEB` in the build folder):
#   cratemoor              the program, its desktop entry, icons and AppStream record
#                          (component program); its library dependencies are computed by
#                          dpkg-shlibdeps, and it recommends the stand-ins;
#   cratemoor-macos-tools  the stand-ins in /usr/lib/cratemoor/macos-tools/bin, their man pages
#                          and the /usr/bin links named after each tool (components macos_tools
#                          and macos_tools_links).
if(APPLE)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cratemoor)
set(CPACK_PACKAGE_VENDOR "Tallowmere Software")
set(CPACK_PACKAGE_CONTACT "Tallowmere Software <cratemoor@tallowmere.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Build macOS installer packages from application bundles")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME cratemoor)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program macos_tools macos_tools_links)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_PROGRAM_GROUP program)
set(CPACK_COMPONENT_MACOS_TOOLS_GROUP macos_tools)
set(CPACK_COMPONENT_MACOS_TOOLS_LINKS_GROUP macos_tools)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The build carries debug information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME cratemoor)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION devel)
# The platform plugins (xcb, wayland, offscreen) are not a library the program links.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "cratemoor-macos-tools (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "Wraps a macOS application bundle into a flat installer package\n"
    "Cratemoor is a small Qt 6 desktop program that builds .pkg installer packages from .app\n"
    "bundles and inspects packages and installations. On Linux it drives the stand-ins of the\n"
    "package cratemoor-macos-tools.")

set(CPACK_DEBIAN_MACOS_TOOLS_PACKAGE_NAME cratemoor-macos-tools)
set(CPACK_DEBIAN_MACOS_TOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_GROUP_MACOS_TOOLS_DESCRIPTION
    "Linux stand-ins for the macOS packaging tools\n"
    "pkgbuild, productbuild, productsign, pkgutil, lsbom, mkbom, ditto, installer, security, osascript\n"
    "and codesign for Linux, reading and writing flat packages (xar), product archives, Bom files,\n"
    "cpio payloads, PackageInfo, receipts and the code signatures of Mach-O files and bundles: for\n"
    "building and checking macOS installer packages on a Linux CI\n"
    "machine. cratemoor-notary-check predicts, offline, what Apple's notary service would reject in\n"
    "an app, a package or a zip archive.")
set(CPACK_COMPONENT_GROUP_PROGRAM_DESCRIPTION "${CPACK_COMPONENT_PROGRAM_DESCRIPTION}")

include(CPack)
