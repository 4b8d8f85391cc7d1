# What `cmake --install` puts in place for users of the driver and the host
# library: both shared libraries with their SONAME links, the C headers
# under include/qelcals/, pkg-config files, and a CMake package
# (find_package(QelCals) gives QelCals::qelcals and QelCals::qeltiffn).
# Included once both library targets exist.
include(CMakePackageConfigHelpers)

set(QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QelCals)
set(QEL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The driver finds the host library beside it (in host/ of the build tree).
qel_runpath(qelcals . ../host)

install(TARGETS qeltiffn qelcals EXPORT QelCalsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelcals)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qelcals.h
  ${PROJECT_SOURCE_DIR}/include/qelerror.h
  ${PROJECT_SOURCE_DIR}/include/qeltags.h
  ${PROJECT_SOURCE_DIR}/include/qelhost.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelcals)

install(EXPORT QelCalsTargets NAMESPACE QelCals:: DESTINATION ${QEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QelCalsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelCalsConfig.cmake
  INSTALL_DESTINATION ${QEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelCalsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelCalsConfig.cmake ${PROJECT_BINARY_DIR}/QelCalsConfigVersion.cmake
  DESTINATION ${QEL_CMAKE_DIR})

# pkg-config files find their prefix from where they lie, so that an
# installed tree can be moved (and installed with --prefix).
file(RELATIVE_PATH QEL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QEL_PC_TO_PREFIX "${QEL_PC_TO_PREFIX}")
get_target_property(QEL_HOST_VERSION qeltiffn VERSION)
foreach(pc qelcals qeltiffn)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${QEL_PKGCONFIG_DIR})
endforeach()
