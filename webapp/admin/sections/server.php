<?php

declare(strict_types=1);

// The machine and the panel around the VPN: the server's figures, the
// administrators and API tokens, the audit journal, the message of the day,
// the scheduled tasks, root's SSH keys, the logs and the updates, one sub-page each linked from /server.
return [
    'order' => 80,
    'id' => 'server',
    'label' => 'Server',
    'href' => '/server',
    'routes' => [
        'GET /server' => 'server/index.php',
        'GET /server/admins' => 'server/admins.php',
        'POST /server/admins/create' => 'server/admin_create.php',
        'GET /server/admins/delete' => 'server/admin_delete_confirm.php',
        'POST /server/admins/delete' => 'server/admin_delete.php',
        'GET /server/admins/password' => 'server/admin_password_confirm.php',
        'POST /server/admins/password' => 'server/admin_password.php',
        'GET /server/tokens' => 'server/tokens.php',
        'POST /server/tokens/create' => 'server/token_create.php',
        'GET /server/tokens/delete' => 'server/token_delete_confirm.php',
        'POST /server/tokens/delete' => 'server/token_delete.php',
        'GET /server/audit' => 'server/audit.php',
        'GET /server/audit.csv' => 'server/audit_csv.php',
        'GET /server/motd' => 'server/motd.php',
        'POST /server/motd' => 'server/motd_set.php',
        'GET /server/logs' => 'server/logs.php',
        'GET /server/tasks' => 'server/tasks.php',
        'POST /server/tasks/create' => 'server/task_create.php',
        'POST /server/tasks/update' => 'server/task_update.php',
        'POST /server/tasks/state' => 'server/task_state.php',
        'GET /server/tasks/delete' => 'server/task_delete_confirm.php',
        'POST /server/tasks/delete' => 'server/task_delete.php',
        'GET /server/keys' => 'server/keys.php',
        'POST /server/keys/create' => 'server/key_create.php',
        'GET /server/keys/delete' => 'server/key_delete_confirm.php',
        'POST /server/keys/delete' => 'server/key_delete.php',
    ],
];
