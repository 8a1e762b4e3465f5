-- Stored data of a release before 0.9.1, when the event "quota_exceeded" was
-- still called "quota_reached". Load it into a database that already has the
-- schema (run 0001_initial.sql once), then run 0001_initial.sql again.
--
-- Expected after the second run:
--   notifications.type
--     n-reached  quota_reached -> quota_exceeded
--     n-near     quota_near    (unchanged)
--   webhooks.event_types
--     ops        ["quota_near","quota_exceeded","backup_failed"]
--     backups    ["backup_failed","wireguard_down"]  (unchanged)
--   webhook_deliveries
--     d-reached  event_type quota_exceeded, payload "event":"quota_exceeded",
--                the device name "quota_reached-lab" and the key
--                "reached:quota_reached-lab:2024-05" unchanged (no quotes
--                right around the old name there)
--     d-near     event_type quota_near, payload byte for byte unchanged
--                although it holds "quota_reached" (a device of that name):
--                only deliveries of the old event are rewritten
-- A third run changes nothing.

INSERT INTO notifications (id, panel, username, type, severity, params, link, created_at) VALUES
  ('n-reached', 'admin', 'admin', 'quota_reached', 'warning',
   '{"limit_mb":1000,"name":"alice","scope":"account","used_mb":1000}',
   '/accounts', '2024-05-20 10:00:00'),
  ('n-near', 'admin', 'admin', 'quota_near', 'info',
   '{"limit_mb":1000,"name":"alice","scope":"account","used_mb":800}',
   '/accounts', '2024-05-18 10:00:00');

INSERT INTO webhooks (id, name, event_types, url, created_at) VALUES
  ('ops', 'ops', '["quota_near","quota_reached","backup_failed"]',
   'https://hooks.example.org/ops', '2024-01-10 09:00:00'),
  ('backups', 'backups', '["backup_failed","wireguard_down"]',
   'https://hooks.example.org/backups', '2024-01-10 09:00:00');

INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload, status, created_at) VALUES
  ('d-reached', 'ops', 'http', 'quota_reached',
   '{"event":"quota_reached","params":{"key":"reached:quota_reached-lab:2024-05","limit_mb":500,"name":"quota_reached-lab","scope":"device","used_mb":512}}',
   'pending', '2024-05-21 10:00:00'),
  ('d-near', 'ops', 'http', 'quota_near',
   '{"event":"quota_near","params":{"key":"near:quota_reached:2024-05","limit_mb":500,"name":"quota_reached","scope":"device","used_mb":400}}',
   'delivered', '2024-05-19 10:00:00');
