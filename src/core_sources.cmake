# The sources of the core (layers 1 to 4: helpers, database, services and
# providers; no Qt Widgets), relative to src/. The program's build and the
# fuzz targets (fuzz/CMakeLists.txt) both take them from here.
set(BOVIRA_CORE_SOURCES
  # util: shared helpers, the language codes and the data folders
  util/async_mutex.cpp
  util/timer.cpp
  util/heap.cpp
  util/code_pages.cpp
  util/background_thread.cpp
  util/clock.cpp
  util/text.cpp
  util/uuid.cpp
  util/checked_file.cpp
  util/network_replies.cpp
  util/iso_datetime.cpp
  util/calendar_date.cpp
  util/json.cpp
  util/code_folder.cpp
  util/errors.cpp
  util/number_format.cpp
  util/locale_codes.cpp
  util/bovira_paths.cpp
  util/rounding.cpp
  util/money.cpp
  # data/db: the SQLite layer, the tables, the schema and the named queries
  data/db/sqlite_handle.cpp
  data/db/column.cpp
  data/db/table.cpp
  data/db/expression.cpp
  data/db/database.cpp
  data/db/database_copy.cpp
  data/db/wal_keeper.cpp
  data/db/whole_page_log.cpp
  data/db/database_slices.cpp
  data/db/data_folder_files.cpp
  data/db/data_folder_lock.cpp
  data/db/live_query.cpp
  data/db/table_notifier.cpp
  data/db/sort_keys.cpp
  data/db/tables/farms.cpp
  data/db/tables/cattle.cpp
  data/db/tables/sync_tables.cpp
  data/db/tables/map_tables.cpp
  data/db/tables/chute_tables.cpp
  data/db/tables/farm_vaccines.cpp
  data/db/tables/livestock_tables.cpp
  data/db/tables/farm_expenses.cpp
  data/db/tables/feed_tables.cpp
  data/db/tables/season_tables.cpp
  data/db/tables/weight_tables.cpp
  data/db/tables/saved_reports.cpp
  data/db/schema.cpp
  data/db/schema_check.cpp
  data/db/app_database.cpp
  data/db/app_database_records.cpp
  data/db/queue_contract.cpp
  data/db/local_database.cpp
  data/db/cattle_identification_index.cpp
  # data/<area>: repositories and services
  data/backup/zip_archive.cpp
  data/backup/backup_manifest.cpp
  data/backup/backup_service.cpp
  data/backup/local_backups.cpp
  data/backup/restore_workflow.cpp
  data/auth/token_store.cpp
  data/auth/registration_validator.cpp
  data/auth/keychain_secure_store.cpp
  data/auth/auth_repository.cpp
  data/auth/session_service.cpp
  data/api/api_response.cpp
  data/api/api_client.cpp
  data/farms/farm_repository.cpp
  data/finance/pricing.cpp
  data/finance/finance_repository.cpp
  data/finance/cost_estimate.cpp
  data/finance/cost_estimate_service.cpp
  data/finance/expense_repository.cpp
  data/feed/cocho_repository.cpp
  # data/brete: separation groups and rules, the medication catalogue
  data/brete/separation_values.cpp
  data/brete/separation_types.cpp
  data/brete/separation_rules.cpp
  data/brete/separation_store.cpp
  data/brete/medication_dosing.cpp
  data/brete/medication_catalogue.cpp
  data/cattle/cattle_repository.cpp
  data/media/photo_store.cpp
  data/media/captured_photo.cpp
  data/media/server_photo_loader.cpp
  # data/gmd: the season settings, the weight-gain projection and its service
  data/gmd/season_config.cpp
  data/gmd/gmd_projection.cpp
  data/gmd/gmd_service.cpp
  data/settings/app_preferences.cpp
  data/platform/layout_breakpoints.cpp
  data/sync/sync_repository.cpp
  data/sync/pull_values.cpp
  data/sync/pull_answer.cpp
  data/sync/pull_writes.cpp
  data/sync/sync_push.cpp
  data/sync/push_order.cpp
  data/sync/waiting_changes.cpp
  data/sync/held_creates.cpp
  data/sync/server_cattle.cpp
  data/sync/sync_pull.cpp
  data/sync/sync_pull_records.cpp
  # data/brete: the chute sessions, their records and the animal lookup
  data/brete/brete_repository.cpp
  data/brete/session_summaries.cpp
  data/brete/chute_entry.cpp
  data/brete/chute_records.cpp
  data/brete/scan_burst.cpp
  data/brete/chute_work_state.cpp
  # the separation settings as the chute work page edits them
  data/brete/separation_edits.cpp
  data/brete/immediate_pick.cpp
  data/brete/separation_session.cpp
  data/brete/medication_cards.cpp
  data/cattle/age_filter.cpp
  data/cattle/cattle_form_rules.cpp
  data/cattle/cattle_list_filter.cpp
  data/reports/herd_declaration.cpp
  data/reports/reports_repository.cpp
  data/updates/app_version.cpp
  data/updates/windows_update_manifest.cpp
  data/updates/windows_updater.cpp
  data/updates/windows_update_controller.cpp
  # data/map: geometry, herd lots and stocking
  data/map/map_geometry.cpp
  data/map/stocking.cpp
  # data/map: tile sources and the disk tile cache, the map repository with
  # its module and paddock writes, the shapes' GeoJSON helpers, snapping
  data/map/google_tiles_service.cpp
  data/map/tile_cache.cpp
  data/map/map_shapes.cpp
  data/map/map_repository.cpp
  data/map/snapping.cpp
  # data/map: the drawing tools' state and the shape overlay's gestures
  data/map/map_drawing.cpp
  data/map/shape_gestures.cpp
  # data/map: the farm map page's rules, without widgets
  data/map/map_page_model.cpp
  data/map/screen_placement.cpp
  # data/movement: moving animals between paddocks, map-lot locks
  data/movement/lot_write_queue.cpp
  data/movement/movement_repository.cpp
  # data/scale: the device contract, the Tru-Test S3 driver with the loader
  # of the Bluetooth library below, the parser and stability filter, the mock
  # scale and the service that owns the application's one device
  data/scale/scale_types.cpp
  data/scale/scale_device.h
  data/scale/scale_preferences.cpp
  data/scale/weight_measurement_parser.cpp
  data/scale/weight_stability_filter.cpp
  data/scale/mock_scale.cpp
  data/scale/ble_central.cpp
  data/scale/system_ble_central.cpp
  data/scale/tru_test_s3_scale.cpp
  data/scale/scale_service.cpp
  data/scale/scale_auto_fill.cpp
  # providers: the service container and the state cells
  providers/service_container.cpp
  providers/state_cell.h
  providers/one_shot_value.h
)
