<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/firewall.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\firewallRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before a rule goes: the rule is looked up in the list so the page
// names what would be removed.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $id = $request->param('id');
    $rules = command($app, $request, $operator, ['firewall', 'ipList']);
    foreach ($rules->items('firewall_ip') as $rule) {
        if ($id !== '' && ($rule['id'] ?? null) === $id) {
            return view('firewall/ip_remove.html.twig', [
                'title' => 'Remove an IP rule',
                'section' => 'firewall',
                'rule' => $rule + ['note' => null],
            ], $operator);
        }
    }
    flash(false, $rules->success ? 'No such rule: it may have been removed already.' : firewallRefusal($rules));
    return Page::redirect('/firewall#ips');
});
