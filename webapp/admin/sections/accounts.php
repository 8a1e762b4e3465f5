<?php

declare(strict_types=1);

// The customers' accounts: list, creation (the password shown once), the
// package, a new password and deletion, each after a question when it
// cannot be undone.
return [
    'order' => 20,
    'id' => 'accounts',
    'label' => 'Accounts',
    'href' => '/accounts',
    'routes' => [
        'GET /accounts' => 'accounts/list.php',
        'POST /accounts/create' => 'accounts/create.php',
        'POST /accounts/package' => 'accounts/package.php',
        'GET /accounts/password' => 'accounts/password_confirm.php',
        'POST /accounts/password' => 'accounts/password.php',
        'GET /accounts/delete' => 'accounts/delete_confirm.php',
        'POST /accounts/delete' => 'accounts/delete.php',
    ],
];
