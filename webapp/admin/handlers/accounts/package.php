<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\accountsView;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

// An empty choice removes the package.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $username = $request->field('username');
    $package = $request->field('package');
    $envelope = command($app, $request, $operator, ['account', 'setPackage', '--username=' . $username, '--package=' . $package]);
    if (!$envelope->success) {
        return accountsView($app, $request, $operator, [], ['package:' . $username => (string) refusal($envelope)], refusedStatus($envelope));
    }
    flash(true, $package === '' ? sprintf('Account “%s” now has no package.', $username) : sprintf('Account “%s” now has package “%s”.', $username, $package));
    return Page::redirect('/accounts');
});
