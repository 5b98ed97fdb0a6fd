# Sourced by the scripts that run an installed build: a relocated system
# below one directory of its own, so that nothing outside it is touched.
#
#   install_relocated ROOT BUILDDIR
#
# Exports the relocation variables for ROOT, installs BUILDDIR into
# $HOME_TQ and sets bin to the installed programs' folder.
install_relocated() {
  local root=$1 build=$2
  export HOME_TQ="$root/TQ" TQ_SYSTEM_ROOT="$root/system"
  export TQ_FOLDER_PROGRAM_FILES="$root/programs" TQ_FOLDER_COMMON_APPDATA="$root/common"
  export TQ_FOLDER_APPDATA="$root/appdata" TQ_FOLDER_DOCUMENTS="$root/documents"
  export PROFILETQENV="$root/PROFILE.TQ"
  mkdir -p "$HOME_TQ"
  cmake --install "$build" --prefix "$HOME_TQ" >/dev/null
  bin="$HOME_TQ/TQUpdate/bin"
}
