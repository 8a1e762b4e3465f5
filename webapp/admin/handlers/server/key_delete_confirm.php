<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// Asks before a key is removed, naming it as the list has it: the question
// must describe the key the id deletes, whatever a link says.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $id = $request->param('id');
    $list = command($app, $request, $operator, ['sshKey', 'list']);
    $key = null;
    foreach ($list->items('ssh_key') as $row) {
        if ($id !== '' && textField($row, 'id') === $id) {
            $key = $row;
        }
    }
    if ($key === null) {
        flash(false, $list->success ? 'No such key.' : serverFailure($list));
        return Page::redirect('/server/keys');
    }
    return view('server/confirm.html.twig', [
        'title' => 'Remove an SSH key', 'section' => 'server',
        'question' => 'Remove the SSH key', 'subject' => textField($key, 'name') . ' (' . textField($key, 'fingerprint') . ')',
        'consequence' => 'it can no longer log in as root.',
        'action' => '/server/keys/delete', 'field' => 'id', 'value' => $id,
        'button' => 'Remove the key', 'back' => '/server/keys',
    ], $operator);
});
