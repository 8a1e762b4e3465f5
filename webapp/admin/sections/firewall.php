<?php

declare(strict_types=1);

// The server's input filter: known ports, the global allow/deny list, and
// fail2ban's bans and thresholds.
return [
    'order' => 50,
    'id' => 'firewall',
    'label' => 'Firewall',
    'href' => '/firewall',
    'routes' => [
        'GET /firewall' => 'firewall/list.php',
        'POST /firewall/ports/set' => 'firewall/port_set.php',
        'POST /firewall/ips/add' => 'firewall/ip_add.php',
        'GET /firewall/ips/remove' => 'firewall/ip_remove_confirm.php',
        'POST /firewall/ips/remove' => 'firewall/ip_remove.php',
        'POST /firewall/bans/ban' => 'firewall/ban.php',
        'POST /firewall/bans/unban' => 'firewall/unban.php',
        'POST /firewall/thresholds' => 'firewall/configure.php',
    ],
];
