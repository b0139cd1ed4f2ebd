# The deployment's service host names, compiled into the program: -DQUV_DEPLOYMENT=FILE names a
# hosts file (docs/deployment-hosts.md); without one the built-in placeholders stay. The file is
# checked for JSON syntax here; its members are checked by the program's own reader, and a unit
# test refuses a build whose compiled-in file the reader would refuse.
set(QUV_DEPLOYMENT "" CACHE FILEPATH "Hosts file of the deployment, compiled into the program")
set(QUV_DEPLOYMENT_TEXT "")
if(QUV_DEPLOYMENT)
  if(NOT EXISTS "${QUV_DEPLOYMENT}")
    message(FATAL_ERROR "QUV_DEPLOYMENT: no file ${QUV_DEPLOYMENT}")
  endif()
  file(READ "${QUV_DEPLOYMENT}" QUV_DEPLOYMENT_TEXT)
  string(JSON deployment_type ERROR_VARIABLE deployment_error TYPE "${QUV_DEPLOYMENT_TEXT}")
  if(deployment_error OR NOT deployment_type STREQUAL "OBJECT")
    message(FATAL_ERROR "QUV_DEPLOYMENT: ${QUV_DEPLOYMENT} is not a JSON object ${deployment_error}")
  endif()
  string(FIND "${QUV_DEPLOYMENT_TEXT}" ")quvhosts\"" deployment_clash)
  if(NOT deployment_clash EQUAL -1)
    message(FATAL_ERROR "QUV_DEPLOYMENT: the file may not contain )quvhosts\"")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUV_DEPLOYMENT}")
endif()
set(QUV_DEPLOYMENT_SOURCE ${QUV_GENERATED}/deployment_hosts.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_hosts.cpp.in ${QUV_DEPLOYMENT_SOURCE} @ONLY)
