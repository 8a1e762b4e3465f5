-- 0001_initial: the whole schema as of this release.
--
-- This is the first migration the engine records, so it also has to lift any
-- database left by an earlier release (those had no schema_migrations table).
-- Every statement is idempotent and the file may be started again from the
-- top after a failure half-way. The steps keep the historical order in which
-- the tables and columns appeared, and ALTERs name their AFTER column so that an
-- upgraded table ends up with the same column order as a fresh one.

-- Devices were called clients before 0.4.0. If both tables exist this fails
-- on purpose: someone has to decide which one holds the real peers.
RENAME TABLE IF EXISTS clients TO devices;

CREATE TABLE IF NOT EXISTS users (
  id         VARCHAR(36)  NOT NULL,
  username   VARCHAR(50)  NOT NULL,
  email      VARCHAR(255) NOT NULL,
  password   VARCHAR(255) NOT NULL,
  state      ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  totp       VARCHAR(255) NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY username (username),
  UNIQUE KEY email (email)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Second-factor brake.
ALTER TABLE users
  ADD COLUMN IF NOT EXISTS totp_failures     INT      NOT NULL DEFAULT 0 AFTER updated_at,
  ADD COLUMN IF NOT EXISTS totp_locked_until DATETIME NULL                AFTER totp_failures,
  ADD COLUMN IF NOT EXISTS totp_last_step    BIGINT   NOT NULL DEFAULT 0 AFTER totp_locked_until;

CREATE TABLE IF NOT EXISTS accounts (
  id         VARCHAR(36)  NOT NULL,
  username   VARCHAR(50)  NOT NULL,
  email      VARCHAR(255) NOT NULL,
  password   VARCHAR(255) NOT NULL,
  state      ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY username (username),
  UNIQUE KEY email (email)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The foreign key on account_id is added below, so that fresh and renamed
-- tables get it the same way.
CREATE TABLE IF NOT EXISTS devices (
  id            VARCHAR(36) NOT NULL,
  account_id    VARCHAR(36) NULL,
  interface     VARCHAR(15) NOT NULL DEFAULT 'wg0',
  name          VARCHAR(50) NOT NULL,
  address       VARCHAR(18) NOT NULL,
  address6      VARCHAR(45) NULL,
  public_key    CHAR(44)    NOT NULL,
  private_key   CHAR(44)    NOT NULL,
  preshared_key CHAR(44)    NOT NULL,
  state         ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  created_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name),
  UNIQUE KEY address (address),
  UNIQUE KEY address6 (address6),
  UNIQUE KEY public_key (public_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Customer-space login brake.
ALTER TABLE accounts
  ADD COLUMN IF NOT EXISTS login_failures     INT      NOT NULL DEFAULT 0 AFTER updated_at,
  ADD COLUMN IF NOT EXISTS login_locked_until DATETIME NULL                AFTER login_failures;

CREATE TABLE IF NOT EXISTS api_tokens (
  id           VARCHAR(36)  NOT NULL,
  name         VARCHAR(100) NOT NULL,
  token_hash   CHAR(64)     NOT NULL,
  scope        TEXT         NOT NULL,
  expired_at   DATETIME NULL,
  last_used_at DATETIME NULL,
  created_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name),
  UNIQUE KEY token_hash (token_hash)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The key keeps its clients-era name: databases upgraded from before 0.4.0
-- already carry it, and a new name would give them a second key.
ALTER TABLE devices
  ADD COLUMN IF NOT EXISTS account_id VARCHAR(36) NULL AFTER id,
  ADD CONSTRAINT fk_clients_account FOREIGN KEY IF NOT EXISTS (account_id)
    REFERENCES accounts (id);

ALTER TABLE devices
  ADD COLUMN IF NOT EXISTS last_seen_at DATETIME    NULL AFTER updated_at,
  ADD COLUMN IF NOT EXISTS disabled_by  VARCHAR(10) NULL AFTER last_seen_at;

-- Devices switched off before disabled_by existed were switched off by an
-- administrator. updated_at is kept: the row itself did not change.
UPDATE devices
   SET disabled_by = 'admin', updated_at = updated_at
 WHERE state = 'disable' AND disabled_by IS NULL;

ALTER TABLE devices
  ADD COLUMN IF NOT EXISTS address6 VARCHAR(45) NULL UNIQUE AFTER address;

-- Same rule as the address allocator: the IPv4 host part becomes the IPv6
-- host part (10.8.0.12 -> fd42:42:42::12). Keep the two in step.
UPDATE devices
   SET address6 = CONCAT('fd42:42:42::', SUBSTRING_INDEX(address, '.', -1)),
       updated_at = updated_at
 WHERE address6 IS NULL;

-- A port without a row is enabled.
CREATE TABLE IF NOT EXISTS firewall_ports (
  id         VARCHAR(36) NOT NULL,
  name       VARCHAR(50) NOT NULL,
  enabled    BOOLEAN     NOT NULL DEFAULT TRUE,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS firewall_ips (
  id         VARCHAR(36)  NOT NULL,
  ip         VARCHAR(45)  NOT NULL,
  action     ENUM('allow','deny') NOT NULL,
  note       VARCHAR(255) NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY ip (ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS audit_log (
  id     BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  at     DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  actor  VARCHAR(80)  NOT NULL,
  ip     VARCHAR(45)  NOT NULL DEFAULT '',
  action VARCHAR(60)  NOT NULL,
  target VARCHAR(120) NOT NULL DEFAULT '',
  detail VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY idx_audit_at (at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS packages (
  id          VARCHAR(36) NOT NULL,
  name        VARCHAR(50) NOT NULL,
  max_devices INT NOT NULL DEFAULT 1,
  down_kbps   INT NOT NULL DEFAULT 0,
  up_kbps     INT NOT NULL DEFAULT 0,
  created_at  DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at  DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

ALTER TABLE accounts
  ADD COLUMN IF NOT EXISTS package_id VARCHAR(36) NULL AFTER login_locked_until,
  ADD CONSTRAINT fk_accounts_package FOREIGN KEY IF NOT EXISTS (package_id)
    REFERENCES packages (id);

-- Speed caps (NULL follows the package) and the kernel counters of the
-- previous collect.
ALTER TABLE devices
  ADD COLUMN IF NOT EXISTS down_kbps INT NULL AFTER disabled_by,
  ADD COLUMN IF NOT EXISTS up_kbps   INT NULL AFTER down_kbps,
  ADD COLUMN IF NOT EXISTS last_rx   BIGINT UNSIGNED NOT NULL DEFAULT 0 AFTER up_kbps,
  ADD COLUMN IF NOT EXISTS last_tx   BIGINT UNSIGNED NOT NULL DEFAULT 0 AFTER last_rx;

-- No foreign key on scope_id: it points at a package or a device, and their
-- delete code removes the rules.
CREATE TABLE IF NOT EXISTS access_rules (
  id         VARCHAR(36)  NOT NULL,
  scope      ENUM('package','device') NOT NULL,
  scope_id   VARCHAR(36)  NOT NULL,
  ip         VARCHAR(45)  NOT NULL,
  action     ENUM('allow','deny') NOT NULL,
  note       VARCHAR(255) NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY uq_access_scope_ip (scope, scope_id, ip)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS device_sessions (
  id           BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  device_id    VARCHAR(36) NOT NULL,
  started_at   DATETIME    NOT NULL,
  last_seen_at DATETIME    NOT NULL,
  endpoint     VARCHAR(45) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY idx_session_device (device_id, last_seen_at),
  CONSTRAINT fk_session_device FOREIGN KEY (device_id)
    REFERENCES devices (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS device_traffic (
  device_id VARCHAR(36) NOT NULL,
  bucket    DATETIME    NOT NULL,
  rx        BIGINT UNSIGNED NOT NULL DEFAULT 0,
  tx        BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (device_id, bucket),
  CONSTRAINT fk_traffic_device FOREIGN KEY (device_id)
    REFERENCES devices (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Monthly quotas: per account through its package, and a device's own.
ALTER TABLE packages
  ADD COLUMN IF NOT EXISTS quota_mb INT NOT NULL DEFAULT 0 AFTER updated_at;
ALTER TABLE devices
  ADD COLUMN IF NOT EXISTS quota_mb INT NULL AFTER last_tx;

-- Usage lives apart from devices so that re-creating a device does not reset
-- the month.
CREATE TABLE IF NOT EXISTS account_usage (
  account_id VARCHAR(36) NOT NULL,
  month      DATE        NOT NULL,
  bytes      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, month),
  CONSTRAINT fk_usage_account FOREIGN KEY (account_id)
    REFERENCES accounts (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS ssh_keys (
  id          VARCHAR(36)  NOT NULL,
  name        VARCHAR(50)  NOT NULL,
  public_key  TEXT         NOT NULL,
  fingerprint VARCHAR(100) NOT NULL,
  created_at  DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name),
  UNIQUE KEY fingerprint (fingerprint)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS panel_cron (
  id         VARCHAR(36)  NOT NULL,
  name       VARCHAR(50)  NOT NULL,
  schedule   VARCHAR(100) NOT NULL,
  command    VARCHAR(500) NOT NULL,
  state      ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- panel 'user' is reserved for a customer-space inbox.
CREATE TABLE IF NOT EXISTS notifications (
  id         VARCHAR(36)  NOT NULL,
  panel      ENUM('admin','user') NOT NULL,
  username   VARCHAR(50)  NOT NULL,
  type       VARCHAR(50)  NOT NULL,
  severity   ENUM('info','warning','danger') NOT NULL DEFAULT 'info',
  params     TEXT         NULL,
  link       VARCHAR(255) NULL,
  read_at    DATETIME NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  KEY idx_notif_inbox (panel, username, read_at, created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Header values are replayed on every call, so they are stored in clear.
CREATE TABLE IF NOT EXISTS webhooks (
  id            VARCHAR(36)   NOT NULL,
  name          VARCHAR(100)  NOT NULL,
  event_types   TEXT          NOT NULL,
  email         VARCHAR(255)  NULL,
  url           VARCHAR(2000) NULL,
  http_method   ENUM('GET','POST') NOT NULL DEFAULT 'POST',
  header1_key   VARCHAR(100)  NULL,
  header1_value VARCHAR(1000) NULL,
  header2_key   VARCHAR(100)  NULL,
  header2_value VARCHAR(1000) NULL,
  state         ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  created_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS webhook_deliveries (
  id              VARCHAR(36) NOT NULL,
  webhook_id      VARCHAR(36) NOT NULL,
  channel         ENUM('http','email') NOT NULL,
  event_type      VARCHAR(50) NOT NULL,
  payload         TEXT        NOT NULL,
  status          ENUM('pending','delivered','failed') NOT NULL DEFAULT 'pending',
  attempts        INT         NOT NULL DEFAULT 0,
  next_attempt_at DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_error      VARCHAR(500) NULL,
  response_code   INT         NULL,
  created_at      DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  KEY idx_delivery_due (status, next_attempt_at),
  CONSTRAINT fk_delivery_webhook FOREIGN KEY (webhook_id)
    REFERENCES webhooks (id) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One relay. Its password is replayed to it, so it is stored in clear.
CREATE TABLE IF NOT EXISTS smtp_settings (
  id           VARCHAR(36)  NOT NULL,
  host         VARCHAR(253) NOT NULL,
  port         INT          NOT NULL,
  encryption   ENUM('none','starttls','tls') NOT NULL DEFAULT 'starttls',
  username     VARCHAR(255) NULL,
  password     VARCHAR(500) NULL,
  from_address VARCHAR(255) NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- NULL keeps the installer's default for that setting.
CREATE TABLE IF NOT EXISTS ipban_overrides (
  id       VARCHAR(36) NOT NULL,
  jail     VARCHAR(50) NOT NULL,
  maxretry INT NULL,
  findtime INT NULL,
  bantime  INT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY jail (jail)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS login_history (
  id           VARCHAR(36)  NOT NULL,
  panel        ENUM('admin','user') NOT NULL,
  username     VARCHAR(50)  NOT NULL,
  ip           VARCHAR(45)  NOT NULL,
  country_code CHAR(2)      NULL,
  country_name TEXT         NULL,
  user_agent   VARCHAR(255) NULL,
  session_id   VARCHAR(128) NOT NULL,
  revoked_at   DATETIME NULL,
  created_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  KEY idx_login_user (panel, username, created_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- At most one row. No row means the built-in retention.
CREATE TABLE IF NOT EXISTS backup_settings (
  id      TINYINT NOT NULL,
  daily   INT NOT NULL,
  weekly  INT NOT NULL,
  monthly INT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The event "quota_reached" became "quota_exceeded" in 0.9.1. Stored
-- subscriptions and payloads are JSON text, so the name is matched with its
-- double quotes: "device_quota_reached" and the like must not change.
UPDATE notifications
   SET type = 'quota_exceeded'
 WHERE type = 'quota_reached';

UPDATE webhooks
   SET event_types = REPLACE(event_types, '"quota_reached"', '"quota_exceeded"')
 WHERE event_types LIKE '%"quota!_reached"%' ESCAPE '!';

UPDATE webhook_deliveries
   SET event_type = 'quota_exceeded',
       payload = REPLACE(payload, '"quota_reached"', '"quota_exceeded"')
 WHERE event_type = 'quota_reached';
