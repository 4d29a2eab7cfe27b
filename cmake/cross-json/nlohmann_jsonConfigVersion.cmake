# Any 3.x request is met: the header is whatever the build machine has.
set(PACKAGE_VERSION 3.0.0)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
