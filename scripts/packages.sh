# Debian 12 packages, sourced by run.sh and test.sh.
BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config git ca-certificates openssl
    qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-layouts
    qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects qml6-module-qtquick-dialogs
    qcoro-qt6-dev libssl-dev nlohmann-json3-dev libboost1.81-dev libsqlite3-dev libsecret-1-dev
    fonts-wqy-microhei fonts-material-design-icons-iconfont fonts-noto-color-emoji
    libargon2-dev zlib1g-dev dpkg-dev file libjemalloc-dev
)
TEST_PACKAGES=(
    qml6-module-qttest libbenchmark-dev xvfb xauth imagemagick gnome-keyring libsecret-tools
    dbus dbus-x11 fprintd python3-dbusmock libfprint-2-2 procps psmisc x11-utils
    iproute2 hostname desktop-file-utils appstream openbox xdotool lintian keepassxc
    at-spi2-core python3-pyatspi clang-format-14
)
