-- A database as a release before 0.4.0 left it: peers in `clients` (no
-- accounts, no IPv6, no traffic columns) and administrators without the
-- second-factor brake. Load into an empty database, then run 0001_initial.sql.
--
-- Cases the rows carry (expected after the migration):
--   name        address      state    disabled_by  address6
--   laptop      10.8.0.2     enable   NULL         fd42:42:42::2
--   phone       10.8.0.12    disable  admin        fd42:42:42::12
--   Router-Home 10.8.0.100   disable  admin        fd42:42:42::100
--   tablet      10.8.0.254   enable   NULL         fd42:42:42::254
-- Every row keeps its id, keys, state, created_at and updated_at.

CREATE TABLE users (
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

CREATE TABLE clients (
  id            VARCHAR(36) NOT NULL,
  interface     VARCHAR(15) NOT NULL DEFAULT 'wg0',
  name          VARCHAR(50) NOT NULL,
  address       VARCHAR(18) NOT NULL,
  public_key    CHAR(44)    NOT NULL,
  private_key   CHAR(44)    NOT NULL,
  preshared_key CHAR(44)    NOT NULL,
  state         ENUM('enable','disable') NOT NULL DEFAULT 'enable',
  created_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY name (name),
  UNIQUE KEY address (address),
  UNIQUE KEY public_key (public_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO users (id, username, email, password, state, totp, created_at, updated_at) VALUES
  ('0b6c1a52-5d0e-4c1f-9a63-2f1d7e8b4c01', 'admin', 'admin@example.org',
   '$2a$10$7EqJtq98hPqEX7fNZaFWoOhi5BWX4Z3bUOQ6VuUuj1UQf6u4y1O9G', 'enable',
   'JBSWY3DPEHPK3PXP', '2023-03-01 09:00:00', '2023-03-01 09:00:00');

INSERT INTO clients (id, name, address, public_key, private_key, preshared_key, state, created_at, updated_at) VALUES
  ('3f1e9c2a-8b4d-4e6f-a1b2-c3d4e5f60001', 'laptop', '10.8.0.2',
   'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=',
   'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=',
   'FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=',
   'enable', '2023-04-02 10:00:00', '2023-04-02 10:00:00'),
  ('3f1e9c2a-8b4d-4e6f-a1b2-c3d4e5f60002', 'phone', '10.8.0.12',
   'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=',
   'gI6EdUSYvn8ugXOt8QQD6Yc+JyiZxIhp3GInSWRfWGE=',
   'Tzs5n5Y0o7B9yQ3bq0y6mY2n4f6v7w8x9A0B1C2D3E4=',
   'disable', '2023-04-03 11:00:00', '2023-06-01 12:00:00'),
  ('3f1e9c2a-8b4d-4e6f-a1b2-c3d4e5f60003', 'Router-Home', '10.8.0.100',
   'TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=',
   'oK56DE9Ue9zK76rAc8pBl6opph+1v36lm7cXXsQKrQM=',
   'Ab3Cd5Ef7Gh9Ij1Kl3Mn5Op7Qr9St1Uv3Wx5Yz7Ab9C=',
   'disable', '2023-04-04 12:00:00', '2023-07-01 08:30:00'),
  ('3f1e9c2a-8b4d-4e6f-a1b2-c3d4e5f60004', 'tablet', '10.8.0.254',
   'ZmFrZVB1YmxpY0tleUZvclRhYmxldDAwMDAwMDAwMDA=',
   'ZmFrZVByaXZhdGVLZXlGb3JUYWJsZXQwMDAwMDAwMDA=',
   'ZmFrZVByZXNoYXJlZEtleUZvclRhYmxldDAwMDAwMDA=',
   'enable', '2023-04-05 13:00:00', '2023-04-05 13:00:00');
